#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace vorn::platform {

// Priorities as syslog numbers them; the journal reads them from a "<N>"
// prefix on each line of a service's standard error.
enum class LogPriority : int { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// The server's log: one line per event an operator or an administrator
// wants to see (start, port opened or lost, listener, applications, mode
// changes, shutdown, and every alarm when there is no screen). Lines go to
// standard error: "vorn53: text" on a terminal, "<N>text" when standard
// error is the journal's stream (systemd sets $JOURNAL_STREAM to its device
// and inode). Texts are UTF-8; a control character in them (a name from
// outside may hold one) is written as "\xNN", so one event stays one line.
// Callers never pass a password or a digest of one.
//
// Callable from any thread; each line is written whole, and never waits: when
// standard error takes nothing (a pipe nobody reads) the line is lost, and the
// next line that goes out says how many were.
void Log(LogPriority priority, std::string_view text);

inline void LogError(std::string_view text) { Log(LogPriority::kError, text); }
inline void LogWarning(std::string_view text) { Log(LogPriority::kWarning, text); }
inline void LogNotice(std::string_view text) { Log(LogPriority::kNotice, text); }
inline void LogInfo(std::string_view text) { Log(LogPriority::kInfo, text); }

// The name before each terminal line (the program's); "vorn" until set.
void SetLogProgramName(std::string_view name);

// The line as Log writes it, without the line end.
std::string FormatLogLine(LogPriority priority, std::string_view program, std::string_view text, bool journal);

// Is this descriptor the stream whose "device:inode" $JOURNAL_STREAM names?
bool IsJournalStream(int fd, const char* journalStreamValue);

// Tests catch the lines here instead of standard error; null restores it.
using LogSink = std::function<void(LogPriority priority, const std::string& text)>;
void SetLogSink(LogSink sink);

}  // namespace vorn::platform
