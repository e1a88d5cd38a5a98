#include "platform/worker_thread.h"

namespace vorn::platform {

namespace {
thread_local EventLoop* tlsWorkerLoop = nullptr;
thread_local const std::atomic<bool>* tlsEnding = nullptr;
}  // namespace

EventLoop* WorkerLoopOfThisThread() { return tlsWorkerLoop; }
bool ThisWorkerEnding() { return tlsEnding && tlsEnding->load(); }

WorkerThread::WorkerThread(EventLoop& loop, std::function<void()> body) : loop_(loop) {
  // Counted before it runs: the clock must not move between its creation and
  // its first sleep.
  loop.WorkerStarting();
  thread_ = std::thread([&loop, ending = &ending_, body = std::move(body)] {
    tlsWorkerLoop = &loop;
    tlsEnding = ending;
    body();
    tlsEnding = nullptr;
    tlsWorkerLoop = nullptr;
    loop.WorkerEnded();
  });
}

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Join() {
  if (!thread_.joinable()) return;
  ending_.store(true);
  loop_.EndSleepsOf(thread_.get_id());
  thread_.join();
}

}  // namespace vorn::platform
