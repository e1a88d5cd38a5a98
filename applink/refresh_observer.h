#pragma once

namespace vorn {

// Hears of whatever can bring a deadline of the refresh supervision closer:
// a connection's first refresh, a mode applied (mode 4 arms the global
// supervision, and the older build lets mode 3 stand only so long), a new
// refresh limit. A later refresh only moves a deadline further away, which
// the watchdog finds out when the earlier one comes.
class RefreshObserver {
 public:
  virtual ~RefreshObserver() = default;
  virtual void RefreshDeadlinesMoved() = 0;
};

}  // namespace vorn
