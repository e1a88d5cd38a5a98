#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "platform/event_loop.h"

namespace vorn::platform {

// A worker thread known to the loop: simulated time waits for it between its
// sleeps, so tests that move the clock never overtake it. Joined on
// destruction; the body must return on its own (a stop flag it reads after
// each sleep). From the moment Join is called the worker's sleeps end at
// once, so a join from the loop thread never waits for simulated time that
// cannot move meanwhile.
class WorkerThread {
 public:
  WorkerThread(EventLoop& loop, std::function<void()> body);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Join();
  bool joinable() const { return thread_.joinable(); }

 private:
  EventLoop& loop_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

// The loop whose WorkerThread this thread is, or null.
EventLoop* WorkerLoopOfThisThread();
// True on a WorkerThread whose Join has begun: its sleeps return at once.
bool ThisWorkerEnding();

}  // namespace vorn::platform
