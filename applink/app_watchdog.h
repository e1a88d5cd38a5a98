#pragma once
#include "applink/app_link.h"
#include "applink/pbx_port.h"
#include "pbx/screen.h"
#include "platform/event_loop.h"

namespace vorn {

// The 10-millisecond supervision: the PBX receive poll, then the refresh
// checks of initialization mode 4. The shell starts a 10 ms timer whose
// procedure calls Run(); Run() guards itself against running nested inside
// its own callees (which may pump messages while the transmit ring is full).
class AppWatchdog {
 public:
  AppWatchdog(platform::EventLoop& loop, AppLink& link, PbxPort& pbx, Screen& screen)
      : loop_(loop), link_(link), pbx_(pbx), screen_(screen) {}

  void Run();
  bool running() const { return running_; }
  // Start-up clears the re-entry flag before the timer starts.
  void ClearReentryFlag() { running_ = false; }

 private:
  platform::EventLoop& loop_;
  AppLink& link_;
  PbxPort& pbx_;
  Screen& screen_;
  bool running_ = false;
};

}  // namespace vorn
