#include "platform/log.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
  std::uint64_t dropped = 0;  // lines not written since the last one that was
};

// A line goes out in one write that never blocks: standard error may be a
// pipe nobody reads (a supervisor that stopped reading, a terminal held by a
// pager), and a log line must not stop the server. Up to PIPE_BUF bytes go
// into a pipe whole or not at all, so a line is cut to fit.
constexpr std::size_t kMaxLine = 4000;

bool WriteWithoutWaiting(const std::string& line) {
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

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
  if (s.dropped > 0) {
    const std::string note = FormatLogLine(LogPriority::kWarning, s.program,
                                           std::to_string(s.dropped) + " log lines lost: standard error was not read",
                                           s.journal == 1) +
                             "\n";
    if (!WriteWithoutWaiting(note)) {
      ++s.dropped;
      return;
    }
    s.dropped = 0;
  }
  std::string line = FormatLogLine(priority, s.program, text, s.journal == 1);
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  line += "\n";
  // One write per line, under the mutex, so lines from two threads never
  // interleave.
  if (!WriteWithoutWaiting(line)) ++s.dropped;
}

}  // namespace vorn::platform
