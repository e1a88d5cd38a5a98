#pragma once
#include <functional>

#include "platform/event_loop.h"

namespace vorn::platform {

// Delivers SIGTERM, SIGINT and SIGHUP to the loop thread as ordinary calls, so a
// service manager stopping the program goes through its orderly shutdown
// (SIGTERM, SIGINT) and a reload (SIGHUP) reads the settings again in step
// with everything else. One per process.
class SignalBridge {
 public:
  SignalBridge(EventLoop& loop, std::function<void(int signal)> onSignal);
  ~SignalBridge();
  SignalBridge(const SignalBridge&) = delete;
  SignalBridge& operator=(const SignalBridge&) = delete;

 private:
  EventLoop& loop_;
  FdWatch watch_ = 0;
  std::function<void(int)> onSignal_;
};

}  // namespace vorn::platform
