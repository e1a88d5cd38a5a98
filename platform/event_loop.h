#pragma once
#include <cstdint>
#include <functional>

#include "platform/tick.h"

namespace vorn::platform {

// Thread timers are known by the handle SetTimer returns; 0 is never a handle
// and stands for "not running" in the callers' records.
using TimerHandle = std::uintptr_t;
using FdWatch = std::uintptr_t;

enum FdEvents : unsigned { kFdRead = 1u, kFdWrite = 2u };

// The message loop of the GUI thread, as the server expects it: a tick
// count, timers by handle, pumping one message (nested calls allowed, which is
// how handlers that wait keep the timers and sockets going), posting calls
// from other threads, and watching file descriptors for sockets.
//
// Two implementations: QtEventLoop for the programs and SimEventLoop for the
// tests, where time moves only when the test says or the loop would sleep.
class EventLoop {
 public:
  virtual ~EventLoop() = default;

  virtual Tick TickCount() const = 0;

  // Periodic timer; the procedure runs on the loop thread each time the period
  // has passed and a message is dispatched. Like a Windows thread timer it may
  // run nested inside a message pumped by its own procedure: procedures that
  // pump carry their own re-entry guard.
  virtual TimerHandle SetTimer(std::uint32_t periodMs, std::function<void()> proc) = 0;
  virtual void KillTimer(TimerHandle handle) = 0;

  // Handle one pending message (a posted call, a ready descriptor or a due
  // timer). When none is pending, wait for the next one, but not longer than
  // maxWaitMs. Returns true when something was handled. Never spins: with
  // nothing to do it sleeps (or, simulated, moves the clock) until the
  // deadline.
  virtual bool PumpOne(std::uint32_t maxWaitMs) = 0;

  // Run `fn` on the loop thread. Safe from any thread.
  virtual void Post(std::function<void()> fn) = 0;

  // Descriptor watching, used by the socket layer. The callback gets the
  // events that are ready among those asked for.
  virtual FdWatch WatchFd(int fd, unsigned events, std::function<void(unsigned ready)> callback) = 0;
  virtual void SetFdEvents(FdWatch watch, unsigned events) = 0;
  virtual void UnwatchFd(FdWatch watch) = 0;

  // Sleep on a thread other than the loop thread (the worker threads), on the
  // loop's clock.
  virtual void SleepOnWorker(std::uint32_t ms) = 0;
};

// Pump messages until `done` holds or more than `limitMs` have passed; the
// building block of every wait that must keep the GUI thread responsive.
// Returns true when `done` held.
template <typename Pred>
bool PumpUntil(EventLoop& loop, std::uint32_t limitMs, Pred done) {
  const Tick start = loop.TickCount();
  for (;;) {
    if (done()) return true;
    const std::uint32_t gone = TicksSince(loop.TickCount(), start);
    if (gone > limitMs) return false;
    loop.PumpOne(limitMs - gone + 1);
  }
}

}  // namespace vorn::platform
