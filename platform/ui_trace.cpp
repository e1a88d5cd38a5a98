/*
 * Turns events into JSON lines and appends them to the file a constructor opened. Event builds the
 * whole line first, each Field adding its own name and value, and holds the lock only around the
 * write. With no file open fd_ stays negative, and Event returns before any text is built.
 */
#include "platform/ui_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vorn::platform {

UiTrace::UiTrace() {
  const char* path = std::getenv("VORN_UI_TRACE");
  if (path && *path) fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

UiTrace::UiTrace(const std::string& path) {
  if (!path.empty()) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

UiTrace::~UiTrace() {
  if (fd_ >= 0) ::close(fd_);
}

std::string UiTrace::Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void UiTrace::Field::AppendTo(std::string& line) const {
  // The leading comma always fits, because Event has already written the "ev" member.
  line += ",\"";
  line += name_;
  line += "\":";
  switch (kind_) {
    case kString: line += Quote(*string_); break;
    case kChars: line += Quote(chars_); break;
    case kBool: line += number_ ? "true" : "false"; break;
    case kInt: line += std::to_string(number_); break;
  }
}

void UiTrace::Event(const char* ev, std::initializer_list<Field> fields) {
  if (fd_ < 0) return;
  std::string line = "{\"ev\":" + Quote(ev);
  for (const Field& f : fields) f.AppendTo(line);
  line += "}\n";
  std::lock_guard lock(mu_);
  // One write per line with O_APPEND, so a reader never sees half an event.
  const ssize_t n = ::write(fd_, line.data(), line.size());
  (void)n;
}

}  // namespace vorn::platform
