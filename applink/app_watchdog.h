#pragma once
#include "applink/app_link.h"
#include "applink/pbx_port.h"
#include "applink/refresh_observer.h"
#include "pbx/screen.h"
#include "platform/event_loop.h"

namespace vorn {

// The refresh supervision of initialization mode 4: a connection that has
// stopped refreshing is dropped, and mode 4 without any refresh in time goes
// back to mode 3. It wakes only when a deadline is due: one timer, armed for
// the earliest of them, one millisecond past it (a limit counts as passed
// only beyond it); the application link tells it of anything that brings a
// deadline closer.
//
// The older build does not let mode 3 stand: R x 500 ms after the mode was
// last applied it falls back to mode 0.
class AppWatchdog final : public RefreshObserver {
 public:
  AppWatchdog(platform::EventLoop& loop, AppLink& link, PbxPort& pbx, Screen& screen)
      : loop_(loop), link_(link), pbx_(pbx), screen_(screen) {}
  ~AppWatchdog() override;
  AppWatchdog(const AppWatchdog&) = delete;
  AppWatchdog& operator=(const AppWatchdog&) = delete;

  // From the start-up to the shutdown.
  void Start();
  void Stop();
  // Does what is due now, then waits for the next deadline.
  void Run();
  void RefreshDeadlinesMoved() override { Arm(); }
  // When the next check comes (armed only while something is supervised).
  bool armed() const { return armed_; }

 private:
  // Removes every supervised connection whose last refresh is too old.
  void CheckConnectionRefreshes();
  // Mode 4 without any refresh in time goes back to mode 3.
  void CheckGlobalRefresh();
  void FallBackFromModeThree();
  // The timer for the earliest deadline, or none.
  void Arm();

  platform::EventLoop& loop_;
  AppLink& link_;
  PbxPort& pbx_;
  Screen& screen_;
  bool started_ = false;
  bool armed_ = false;
  platform::TimerHandle timer_ = 0;
};

}  // namespace vorn
