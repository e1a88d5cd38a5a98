#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "shell/server_core.h"

namespace vorn {

// What the service manager hears while the server runs, all from the loop:
//  - READY=1 once the start-up is through and the application listener
//    listens. While it cannot, the start waits (the listener is tried again
//    every few seconds) and STATUS= says why, so `systemctl start` returns
//    only when applications can connect, and `systemctl status` shows what
//    keeps them out;
//  - STATUS= whenever what it says changes: the listener's trouble, the
//    PBX link up or lost, the initialization mode, the applications logged
//    on and the calls queued;
//  - WATCHDOG=1 every second when the manager watches the service
//    (WatchdogSec=): the loop that sends it is the one that serves, so a
//    loop that hangs stops the pings and the manager restarts the service;
//  - RELOADING=1 and READY=1 around a reload, STOPPING=1 as the shutdown
//    begins.
// Without $NOTIFY_SOCKET nothing goes anywhere: the shell gives it no
// notifier then, and it wakes for nothing.
class ServiceStatus {
 public:
  using Notify = std::function<void(std::string_view message)>;
  static constexpr std::uint32_t kPeriodMs = 1000;

  ServiceStatus(platform::EventLoop& loop, ServerCore& core, Notify notify);
  ~ServiceStatus();
  ServiceStatus(const ServiceStatus&) = delete;
  ServiceStatus& operator=(const ServiceStatus&) = delete;

  // After the start-up sequence: looks now, then every kPeriodMs.
  void Start();
  void Reloading();
  void Reloaded();
  void Stopping();

  // The STATUS= text for the server as it stands now.
  std::string Text() const;
  bool ready() const { return ready_; }

 private:
  void Tick();

  platform::EventLoop& loop_;
  ServerCore& core_;
  Notify notify_;
  platform::TimerHandle timer_ = 0;
  bool ready_ = false;
  bool stopping_ = false;
  bool watchdog_ = false;
  std::string sent_;
};

}  // namespace vorn
