#pragma once
#include "applink/app_link.h"
#include "applink/pbx_port.h"
#include "pbx/screen.h"
#include "platform/event_loop.h"

namespace vorn {

// The 10-millisecond supervision: the PBX receive poll, then the refresh
// checks of initialization mode 4. The shell starts a 10 ms timer whose
// procedure calls Run().
//
// The older build checks the connections' refreshes before the poll, and
// does not let mode 3 stand: R x 500 ms after the mode was last applied it
// falls back to mode 0.
class AppWatchdog {
 public:
  AppWatchdog(platform::EventLoop& loop, AppLink& link, PbxPort& pbx, Screen& screen)
      : loop_(loop), link_(link), pbx_(pbx), screen_(screen) {}

  void Run();

 private:
  // Removes every supervised connection whose last refresh is too old.
  void CheckConnectionRefreshes();
  // Mode 4 without any refresh in time goes back to mode 3.
  void CheckGlobalRefresh();
  void FallBackFromModeThree();

  platform::EventLoop& loop_;
  AppLink& link_;
  PbxPort& pbx_;
  Screen& screen_;
};

}  // namespace vorn
