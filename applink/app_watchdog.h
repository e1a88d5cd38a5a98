#pragma once
#include "applink/app_link.h"
#include "applink/pbx_port.h"
#include "pbx/screen.h"
#include "platform/event_loop.h"

namespace vorn {

// The 10-millisecond supervision: the PBX receive poll, then the refresh
// checks of initialization mode 4. The shell starts a 10 ms timer whose
// procedure calls Run().
class AppWatchdog {
 public:
  AppWatchdog(platform::EventLoop& loop, AppLink& link, PbxPort& pbx, Screen& screen)
      : loop_(loop), link_(link), pbx_(pbx), screen_(screen) {}

  void Run();

 private:
  platform::EventLoop& loop_;
  AppLink& link_;
  PbxPort& pbx_;
  Screen& screen_;
};

}  // namespace vorn
