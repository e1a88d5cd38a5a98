#include "shell/alarm_log.h"

#include "platform/log.h"

namespace vorn {

AlarmLog::~AlarmLog() { FlushRepeats(); }

void AlarmLog::FlushRepeats() {
  if (repeats_ == 0) return;
  platform::LogError("the last alarm came " + std::to_string(repeats_) + " more time(s): " + last_);
  repeats_ = 0;
}

void AlarmLog::Report(const std::string& captionDetail, const std::string& text) {
  // The window's own caption, so the log and the screen read alike.
  const std::string line = "Falha no Vorn - " + captionDetail + ": " + text;
  const std::uint32_t now = loop_.TickCount();
  if (line == last_ && now - lastWritten_ <= kRepeatWindowMs) {
    ++repeats_;
    return;
  }
  FlushRepeats();
  platform::LogError(line);
  last_ = line;
  lastWritten_ = now;
}

}  // namespace vorn
