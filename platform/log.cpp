#include "platform/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vorn::platform {

namespace {

// The log is the one process-wide facility every layer writes to; its state
// is these few values behind one mutex.
struct LogState {
  std::mutex mutex;
  std::string program = "vorn";
  LogSink sink;
  int journal = -1;  // -1: not looked at yet
};

LogState& State() {
  static LogState state;
  return state;
}

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

bool IsJournalStream(int fd, const char* value) {
  if (!value || !*value) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(value, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

std::string FormatLogLine(LogPriority priority, std::string_view program, std::string_view text, bool journal) {
  if (journal) return "<" + std::to_string(static_cast<int>(priority)) + ">" + OneLine(text);
  return std::string(program) + ": " + OneLine(text);
}

void SetLogProgramName(std::string_view name) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.program = std::string(name);
}

void SetLogSink(LogSink sink) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sink = std::move(sink);
}

void Log(LogPriority priority, std::string_view text) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.sink) {
    s.sink(priority, OneLine(text));
    return;
  }
  if (s.journal < 0) s.journal = IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM")) ? 1 : 0;
  const std::string line = FormatLogLine(priority, s.program, text, s.journal == 1) + "\n";
  // One write per line, so lines from two threads never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vorn::platform
