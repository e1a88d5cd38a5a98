#pragma once
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/tick.h"

namespace vorn::platform {

// Thread timers are known by the handle SetTimer returns; 0 is never a handle
// and stands for "not running" in the callers' records.
using TimerHandle = std::uintptr_t;
using FdWatch = std::uintptr_t;
using WakeCheck = std::uintptr_t;

enum FdEvents : unsigned { kFdRead = 1u, kFdWrite = 2u };

// The message loop of the GUI thread: a tick count, timers by handle,
// posting calls from other threads and watching file descriptors.
//
// The contract, the same for both implementations (QtEventLoop for the
// programs, SimEventLoop for the tests, where time moves only when the test
// says or the loop would otherwise sleep; tests/platform/event_loop_contract
// holds both to it):
// - Every callback runs on the loop thread, one at a time, from the loop
//   itself: never inside the call that armed it (SetTimer, Post, WatchFd),
//   and never inside another callback. Nothing here pumps messages, so a
//   handler cannot wait by running the loop: a wait is a state resumed later
//   by a timer, by the event it waits for, or by its deadline (platform::Wait).
// - Posted calls run in the order posted, from whatever thread.
// - With nothing due the loop sleeps (or, simulated, jumps the clock): it
//   never spins. So a program that arms only its deadlines wakes only for
//   them and for its descriptors.
// - Wake checks run after every wake, once what woke the loop has been
//   handled and before it sleeps again, whatever the wake was.
// - Worker threads block only in SleepOnWorker (or on a mutex held briefly);
//   they reach loop objects through Post or a lock documented where it lives.
class EventLoop {
 public:
  virtual ~EventLoop() = default;

  virtual Tick TickCount() const = 0;

  // Periodic timer; the procedure runs on the loop thread each time the
  // period has passed, at most once per period (no catch-up after a busy
  // spell). A procedure may kill its own timer, or any other.
  virtual TimerHandle SetTimer(std::uint32_t periodMs, std::function<void()> proc) = 0;
  virtual void KillTimer(TimerHandle handle) = 0;
  // Moves a timer, running or paused: its next run is `periodMs` from now,
  // and it goes on with that period. For a deadline that moves often (at
  // every frame, say) it is one step, where a kill and a new timer would be
  // two and a new procedure; the handle stays. Unknown handles are ignored.
  virtual void RestartTimer(TimerHandle handle, std::uint32_t periodMs) = 0;
  // Stops a timer without giving up its handle: it does not run until
  // RestartTimer, and KillTimer still ends it.
  virtual void PauseTimer(TimerHandle handle) = 0;

  // `check` runs on the loop thread after every wake of the loop, once what
  // woke it has been handled, before the loop sleeps again (never inside
  // another callback). For checks that must follow whatever ran, however
  // the loop was woken.
  virtual WakeCheck AddWakeCheck(std::function<void()> check) = 0;
  virtual void RemoveWakeCheck(WakeCheck check) = 0;

  // Run `fn` on the loop thread, after everything posted before it. Safe
  // from any thread.
  virtual void Post(std::function<void()> fn) = 0;

  // Descriptor watching, used by the socket layer and the serial port. The
  // callback gets the events that are ready among those asked for.
  virtual FdWatch WatchFd(int fd, unsigned events, std::function<void(unsigned ready)> callback) = 0;
  virtual void SetFdEvents(FdWatch watch, unsigned events) = 0;
  virtual void UnwatchFd(FdWatch watch) = 0;

  // The thread that runs the loop (the one that created it).
  virtual bool OnLoopThread() const = 0;

  // --- Worker threads (start them with platform::WorkerThread). ---
  // Sleep on a worker thread, on the loop's clock. Simulated, the clock
  // moves only while every worker is asleep here (or has ended), so a worker
  // is never overtaken between two of its steps.
  virtual void SleepOnWorker(std::uint32_t ms) = 0;
  // A worker comes into being (called on the thread that starts it, before
  // it runs) and ends (on the worker itself, as it returns).
  virtual void WorkerStarting() = 0;
  virtual void WorkerEnded() = 0;
  // The worker `id` is being joined: its sleep in SleepOnWorker ends now and
  // every later one returns at once. A body that reads its stop flag after
  // each sleep thus ends even when its joiner is the thread that moves
  // simulated time, which cannot move it while it waits for the join.
  virtual void EndSleepsOf(std::thread::id id) = 0;
};

// Ends the program with a message naming the place when GUI-thread-only code
// is reached from another thread. Debug builds check; release builds trust.
void FailOffLoopThread(const char* file, int line);

}  // namespace vorn::platform

#ifdef NDEBUG
#define VORN_ASSERT_ON_LOOP_THREAD(loop) ((void)0)
#else
#define VORN_ASSERT_ON_LOOP_THREAD(loop) \
  ((loop).OnLoopThread() ? (void)0 : ::vorn::platform::FailOffLoopThread(__FILE__, __LINE__))
#endif
