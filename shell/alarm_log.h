#pragma once
#include <cstdint>
#include <string>

#include "platform/event_loop.h"

namespace vorn {

// Every alarm report goes to the log as well as to the screen, also those
// the one-window rule drops. A report that repeats the last one within a
// minute is counted instead of written: the link-down timer reopens a
// missing port every second, and one line a second tells nothing more.
class AlarmLog {
 public:
  explicit AlarmLog(platform::EventLoop& loop) : loop_(loop) {}
  ~AlarmLog();

  void Report(const std::string& captionDetail, const std::string& text);

  static constexpr std::uint32_t kRepeatWindowMs = 60000;

 private:
  void FlushRepeats();

  platform::EventLoop& loop_;
  std::string last_;
  std::uint32_t lastWritten_ = 0;
  int repeats_ = 0;
};

}  // namespace vorn
