#include "platform/worker_thread.h"

namespace vorn::platform {

namespace {
thread_local EventLoop* tlsWorkerLoop = nullptr;
}

EventLoop* WorkerLoopOfThisThread() { return tlsWorkerLoop; }

WorkerThread::WorkerThread(EventLoop& loop, std::function<void()> body) {
  // Counted before it runs: the clock must not move between its creation and
  // its first sleep.
  loop.WorkerStarting();
  thread_ = std::thread([&loop, body = std::move(body)] {
    tlsWorkerLoop = &loop;
    body();
    tlsWorkerLoop = nullptr;
    loop.WorkerEnded();
  });
}

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vorn::platform
