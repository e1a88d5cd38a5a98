#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event_loop.h"

namespace vorn::platform {

// Simulated-time message loop for tests. The clock moves only when the test
// advances it or when the loop would otherwise wait; then it jumps straight
// to the next timer, sleeping worker or the run's deadline. Descriptors are
// polled without waiting, so in-process peers on real sockets work on
// virtual time too.
//
// Worker threads started with WorkerThread are waited for: the clock moves
// only while each of them sleeps in SleepOnWorker or has ended, so a worker's
// steps happen at the virtual times it asked for, however loaded the machine.
//
// The Run* calls drive the loop from a test's top level; one made from inside
// a callback (a nested loop) ends the test program.
class SimEventLoop final : public EventLoop {
 public:
  explicit SimEventLoop(Tick start = 1000);

  Tick TickCount() const override;
  TimerHandle SetTimer(std::uint32_t periodMs, std::function<void()> proc) override;
  void KillTimer(TimerHandle handle) override;
  void RestartTimer(TimerHandle handle, std::uint32_t periodMs) override;
  void PauseTimer(TimerHandle handle) override;
  WakeCheck AddWakeCheck(std::function<void()> check) override;
  void RemoveWakeCheck(WakeCheck check) override;
  void Post(std::function<void()> fn) override;
  FdWatch WatchFd(int fd, unsigned events, std::function<void(unsigned)> callback) override;
  void SetFdEvents(FdWatch watch, unsigned events) override;
  void UnwatchFd(FdWatch watch) override;
  bool OnLoopThread() const override { return std::this_thread::get_id() == loopThread_; }
  void SleepOnWorker(std::uint32_t ms) override;
  void WorkerStarting() override;
  void WorkerEnded() override;
  void EndSleepsOf(std::thread::id id) override;

  // Handle one message that is ready; with none, run the wake checks if
  // anything was handled since they last ran; else move the clock to the
  // next due timer or sleeper, but not more than maxWaitMs, and handle what
  // is due then. True when something was handled.
  bool RunOne(std::uint32_t maxWaitMs);
  // Run until `ms` of virtual time have passed.
  void RunFor(std::uint32_t ms);
  // Run until `pred` holds or `maxMs` of virtual time have passed.
  bool RunUntil(const std::function<bool()>& pred, std::uint32_t maxMs);
  // Handle everything that is ready now without moving the clock.
  void RunPending();
  // Move the clock without dispatching anything (as if the thread was busy).
  void AdvanceClock(std::uint32_t ms);

  // Running: armed and not paused.
  bool TimerRunning(TimerHandle handle) const;
  std::uint32_t TimerPeriod(TimerHandle handle) const;  // 0 when not running
  // Timers that hold a handle, paused ones too.
  std::size_t TimerCount() const;
  // Worker threads now asleep in SleepOnWorker.
  std::size_t SleepingWorkers() const;
  // Callbacks run since the loop was made (for tests of the loop itself).
  std::uint64_t dispatched() const { return dispatched_; }
  // Timers made by SetTimer since the loop was made.
  std::uint64_t timersMade() const { return nextTimer_ - 1; }

 private:
  struct Timer {
    std::uint32_t period;
    std::uint64_t due;
    std::function<void()> proc;
    bool paused = false;
  };
  struct Watch {
    int fd;
    unsigned events;
    std::function<void(unsigned)> callback;
  };
  struct Sleeper {
    std::uint64_t until;
    bool counted;  // a WorkerThread of this loop, so it counts as running again once woken
    std::thread::id thread;
    bool woken = false;
  };

  void CheckTopLevel(const char* what) const;
  bool RunReady();
  bool RunPosted();
  bool RunReadyFd();
  bool RunDueTimer();
  // The wake checks, when something ran since they last did; true if they ran.
  bool RunWakeChecks();
  std::uint64_t NextWake(std::uint64_t limit) const;
  // Blocks (in real time) until no worker of this loop is running.
  void WaitForWorkers(std::unique_lock<std::mutex>& lock);
  void MoveClockLocked(std::uint64_t to);

  const std::thread::id loopThread_;
  int dispatching_ = 0;
  std::uint64_t dispatched_ = 0;

  // Guards now_, posted_, sleepers_ and runningWorkers_ (other threads touch them).
  mutable std::mutex mu_;
  std::condition_variable clockMoved_;
  std::condition_variable workersIdle_;
  std::uint64_t now_;
  std::deque<std::function<void()>> posted_;
  std::list<Sleeper> sleepers_;
  int runningWorkers_ = 0;

  std::map<TimerHandle, Timer> timers_;
  TimerHandle nextTimer_ = 1;
  std::map<FdWatch, Watch> watches_;
  FdWatch nextWatch_ = 1;
  FdWatch lastFdServed_ = 0;
  std::map<WakeCheck, std::function<void()>> wakeChecks_;
  WakeCheck nextWakeCheck_ = 1;
  bool handledSinceChecks_ = false;
};

}  // namespace vorn::platform
