#pragma once
#include <functional>
#include <thread>

#include "platform/event_loop.h"

namespace vorn::platform {

// A worker thread known to the loop: simulated time waits for it between its
// sleeps, so tests that move the clock never overtake it. Joined on
// destruction; the body must return on its own (a stop flag it reads between
// sleeps).
class WorkerThread {
 public:
  WorkerThread(EventLoop& loop, std::function<void()> body);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Join();
  bool joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

// The loop whose WorkerThread this thread is, or null.
EventLoop* WorkerLoopOfThisThread();

}  // namespace vorn::platform
