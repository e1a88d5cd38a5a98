#include "platform/qt_event_loop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <time.h>

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vorn::platform {

namespace {
std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Counts our callbacks while they run, so a nested drive of the loop is caught.
class DepthScope {
 public:
  explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  int& depth_;
};
}  // namespace

QtEventLoop::QtEventLoop() : loopThread_(std::this_thread::get_id()), startMs_(MonotonicMs()), timerHost_(depth_) {
  const char* start = std::getenv("VORN_TICK_START");
  tickStart_ = start ? static_cast<Tick>(std::strtoul(start, nullptr, 0)) : static_cast<Tick>(startMs_);
  deadline_.setSingleShot(true);
  deadline_.setTimerType(Qt::PreciseTimer);
}

QtEventLoop::~QtEventLoop() = default;

Tick QtEventLoop::TickCount() const { return static_cast<Tick>(tickStart_ + (MonotonicMs() - startMs_)); }

TimerHandle QtEventLoop::SetTimer(std::uint32_t periodMs, std::function<void()> proc) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  const int id = timerHost_.startTimer(static_cast<int>(periodMs), Qt::PreciseTimer);
  if (id == 0) return 0;
  const TimerHandle h = nextTimer_++;
  timerHost_.procs[id] = std::make_shared<std::function<void()>>(std::move(proc));
  timers_[h] = id;
  return h;
}

void QtEventLoop::KillTimer(TimerHandle handle) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = timers_.find(handle);
  if (it == timers_.end()) return;
  timerHost_.killTimer(it->second);
  timerHost_.procs.erase(it->second);
  timers_.erase(it);
}

void QtEventLoop::TimerHost::timerEvent(QTimerEvent* event) {
  auto it = procs.find(event->timerId());
  if (it == procs.end()) return;
  // Held for the call: the procedure may kill its own timer.
  const std::shared_ptr<std::function<void()>> proc = it->second;
  DepthScope scope(depth_);
  (*proc)();
}

bool QtEventLoop::RunUntil(const std::function<bool()>& pred, std::uint32_t maxMs) {
  if (depth_ != 0) {
    std::fprintf(stderr, "QtEventLoop::RunUntil called from inside a callback: the loop never nests\n");
    std::abort();
  }
  const std::int64_t end = MonotonicMs() + maxMs;
  for (;;) {
    if (pred()) return true;
    const std::int64_t left = end - MonotonicMs();
    if (left <= 0) return pred();
    // The deadline timer wakes the wait when nothing else does.
    deadline_.start(static_cast<int>(left));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    deadline_.stop();
  }
}

void QtEventLoop::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, fn = std::move(fn)] {
        DepthScope scope(depth_);
        fn();
      },
      Qt::QueuedConnection);
}

FdWatch QtEventLoop::WatchFd(int fd, unsigned events, std::function<void(unsigned)> callback) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  const FdWatch w = nextWatch_++;
  FdEntry e;
  e.callback = std::make_shared<std::function<void(unsigned)>>(std::move(callback));
  e.read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  e.write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  std::weak_ptr<std::function<void(unsigned)>> weak = e.callback;
  QObject::connect(e.read.get(), &QSocketNotifier::activated, [this, weak] {
    if (auto cb = weak.lock()) {
      DepthScope scope(depth_);
      (*cb)(kFdRead);
    }
  });
  QObject::connect(e.write.get(), &QSocketNotifier::activated, [this, weak] {
    if (auto cb = weak.lock()) {
      DepthScope scope(depth_);
      (*cb)(kFdWrite);
    }
  });
  e.read->setEnabled((events & kFdRead) != 0);
  e.write->setEnabled((events & kFdWrite) != 0);
  watches_[w] = std::move(e);
  return w;
}

void QtEventLoop::SetFdEvents(FdWatch watch, unsigned events) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = watches_.find(watch);
  if (it == watches_.end()) return;
  it->second.read->setEnabled((events & kFdRead) != 0);
  it->second.write->setEnabled((events & kFdWrite) != 0);
}

void QtEventLoop::UnwatchFd(FdWatch watch) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = watches_.find(watch);
  if (it == watches_.end()) return;
  it->second.read->setEnabled(false);
  it->second.write->setEnabled(false);
  // The notifier may be the one whose signal is being delivered right now.
  it->second.read.release()->deleteLater();
  it->second.write.release()->deleteLater();
  watches_.erase(it);
}

void QtEventLoop::SleepOnWorker(std::uint32_t ms) {
  // On the GUI thread this would freeze the window, the PBX link and every
  // application for its duration.
  assert(!OnLoopThread());
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vorn::platform
