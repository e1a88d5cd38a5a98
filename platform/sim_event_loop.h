#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/event_loop.h"

namespace vorn::platform {

// Simulated-time message loop for tests. The clock moves only when the test
// advances it or when PumpOne would otherwise wait; then it jumps straight to
// the next timer or the wait's deadline. Descriptors are polled without
// waiting, so in-process peers on real sockets work on virtual time too.
class SimEventLoop final : public EventLoop {
 public:
  explicit SimEventLoop(Tick start = 1000);

  Tick TickCount() const override;
  TimerHandle SetTimer(std::uint32_t periodMs, std::function<void()> proc) override;
  void KillTimer(TimerHandle handle) override;
  bool PumpOne(std::uint32_t maxWaitMs) override;
  void Post(std::function<void()> fn) override;
  FdWatch WatchFd(int fd, unsigned events, std::function<void(unsigned)> callback) override;
  void SetFdEvents(FdWatch watch, unsigned events) override;
  void UnwatchFd(FdWatch watch) override;
  void SleepOnWorker(std::uint32_t ms) override;

  // Pump until `ms` of virtual time have passed.
  void RunFor(std::uint32_t ms);
  // Pump until `pred` holds or `maxMs` of virtual time have passed.
  bool RunUntil(const std::function<bool()>& pred, std::uint32_t maxMs);
  // Handle everything that is ready now without moving the clock.
  void RunPending();
  // Move the clock without dispatching anything (as if the thread was busy).
  void AdvanceClock(std::uint32_t ms);

  bool TimerRunning(TimerHandle handle) const;
  std::uint32_t TimerPeriod(TimerHandle handle) const;  // 0 when not running
  std::size_t TimerCount() const;
  // Worker threads now blocked in SleepOnWorker.
  std::size_t SleepingWorkers() const;

 private:
  struct Timer {
    std::uint32_t period;
    std::uint64_t due;
    std::function<void()> proc;
  };
  struct Watch {
    int fd;
    unsigned events;
    std::function<void(unsigned)> callback;
  };

  bool RunPosted();
  bool RunReadyFd();
  bool RunDueTimer();
  std::uint64_t NextWake(std::uint64_t limit) const;

  mutable std::mutex mu_;  // guards now_, posted_ and sleepers_ (other threads touch them)
  std::condition_variable clockMoved_;
  std::uint64_t now_;
  std::deque<std::function<void()>> posted_;
  std::multiset<std::uint64_t> sleepers_;

  std::map<TimerHandle, Timer> timers_;
  TimerHandle nextTimer_ = 1;
  std::map<FdWatch, Watch> watches_;
  FdWatch nextWatch_ = 1;
  FdWatch lastFdServed_ = 0;
};

}  // namespace vorn::platform
