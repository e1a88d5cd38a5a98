#include "platform/qt_event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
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

QtEventLoop::QtEventLoop() : loopThread_(std::this_thread::get_id()), startMs_(MonotonicMs()), timerHost_(*this) {
  const char* start = std::getenv("VORN_TICK_START");
  tickStart_ = start ? static_cast<Tick>(std::strtoul(start, nullptr, 0)) : static_cast<Tick>(startMs_);
  deadline_.setSingleShot(true);
  deadline_.setTimerType(Qt::PreciseTimer);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) {
    std::perror("epoll_create1");
    std::abort();
  }
  epollNotifier_ = std::make_unique<QSocketNotifier>(epollFd_, QSocketNotifier::Read);
  QObject::connect(epollNotifier_.get(), &QSocketNotifier::activated, [this] { ServeReady(); });
  postedFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (postedFd_ < 0) {
    std::perror("eventfd");
    std::abort();
  }
  postedNotifier_ = std::make_unique<QSocketNotifier>(postedFd_, QSocketNotifier::Read);
  QObject::connect(postedNotifier_.get(), &QSocketNotifier::activated, [this] { RunPosted(); });
}

QtEventLoop::~QtEventLoop() {
  postedNotifier_.reset();
  ::close(postedFd_);
  epollNotifier_.reset();
  ::close(epollFd_);
}

Tick QtEventLoop::TickCount() const { return static_cast<Tick>(tickStart_ + (MonotonicMs() - startMs_)); }

TimerHandle QtEventLoop::SetTimer(std::uint32_t periodMs, std::function<void()> proc) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  const int id = timerHost_.startTimer(static_cast<int>(periodMs), Qt::PreciseTimer);
  if (id == 0) return 0;
  const TimerHandle h = nextTimer_++;
  TimerEntry& e = timers_[h];
  e.qtId = id;
  e.proc = std::make_shared<std::function<void()>>(std::move(proc));
  timerIds_[id] = h;
  return h;
}

void QtEventLoop::KillTimer(TimerHandle handle) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = timers_.find(handle);
  if (it == timers_.end()) return;
  if (it->second.qtId != 0) {
    timerHost_.killTimer(it->second.qtId);
    timerIds_.erase(it->second.qtId);
  }
  timers_.erase(it);
}

void QtEventLoop::RestartTimer(TimerHandle handle, std::uint32_t periodMs) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = timers_.find(handle);
  if (it == timers_.end()) return;
  TimerEntry& e = it->second;
  TimerIds::node_type node;
  if (e.qtId != 0) {
    timerHost_.killTimer(e.qtId);
    node = timerIds_.extract(e.qtId);
  } else {
    node = std::move(e.parked);
  }
  e.qtId = timerHost_.startTimer(static_cast<int>(periodMs), Qt::PreciseTimer);
  if (e.qtId == 0) {
    e.parked = std::move(node);
    return;
  }
  node.key() = e.qtId;
  timerIds_.insert(std::move(node));
}

void QtEventLoop::PauseTimer(TimerHandle handle) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = timers_.find(handle);
  if (it == timers_.end() || it->second.qtId == 0) return;
  TimerEntry& e = it->second;
  timerHost_.killTimer(e.qtId);
  e.parked = timerIds_.extract(e.qtId);
  e.qtId = 0;
}

void QtEventLoop::TimerHost::timerEvent(QTimerEvent* event) { loop_.RunTimer(event->timerId()); }

void QtEventLoop::RunTimer(int qtId) {
  auto id = timerIds_.find(qtId);
  if (id == timerIds_.end()) return;
  auto it = timers_.find(id->second);
  if (it == timers_.end()) return;
  // Held for the call: the procedure may kill its own timer.
  const std::shared_ptr<std::function<void()>> proc = it->second.proc;
  DepthScope scope(depth_);
  (*proc)();
}

WakeCheck QtEventLoop::AddWakeCheck(std::function<void()> check) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  if (!wakeChecksConnected_) {
    // Emitted each time the dispatcher is about to wait: after everything
    // the last wake brought has been handled.
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) {
      QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, &timerHost_, [this] { RunWakeChecks(); });
      wakeChecksConnected_ = true;
    }
  }
  const WakeCheck c = nextWakeCheck_++;
  wakeChecks_[c] = std::make_shared<std::function<void()>>(std::move(check));
  return c;
}

void QtEventLoop::RemoveWakeCheck(WakeCheck check) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  wakeChecks_.erase(check);
}

void QtEventLoop::RunWakeChecks() {
  if (wakeChecks_.empty()) return;
  // A check may add or remove checks: the next one is looked up afresh.
  for (auto it = wakeChecks_.begin(); it != wakeChecks_.end();) {
    const WakeCheck c = it->first;
    const std::shared_ptr<std::function<void()>> check = it->second;
    {
      DepthScope scope(depth_);
      (*check)();
    }
    it = wakeChecks_.upper_bound(c);
  }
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
  {
    std::lock_guard lock(postedMu_);
    posted_.push_back(std::move(fn));
  }
  const std::uint64_t one = 1;
  // Only a counter at its maximum refuses, and then the loop is woken anyway.
  [[maybe_unused]] const ssize_t n = ::write(postedFd_, &one, sizeof one);
}

void QtEventLoop::RunPosted() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(postedFd_, &count, sizeof count);
  // What is posted while these run waits for the next turn of the loop.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(postedMu_);
    batch.swap(posted_);
  }
  for (std::function<void()>& fn : batch) {
    DepthScope scope(depth_);
    fn();
  }
}

FdWatch QtEventLoop::WatchFd(int fd, unsigned events, std::function<void(unsigned)> callback) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  const FdWatch w = nextWatch_++;
  watches_[w] = FdEntry{fd, events, std::make_shared<std::function<void(unsigned)>>(std::move(callback))};
  watchesOfFd_[fd].push_back(w);
  ApplyInterest(fd);
  return w;
}

void QtEventLoop::SetFdEvents(FdWatch watch, unsigned events) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = watches_.find(watch);
  if (it == watches_.end() || it->second.events == events) return;
  it->second.events = events;
  ApplyInterest(it->second.fd);
}

void QtEventLoop::UnwatchFd(FdWatch watch) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = watches_.find(watch);
  if (it == watches_.end()) return;
  const int fd = it->second.fd;
  watches_.erase(it);
  auto& list = watchesOfFd_[fd];
  list.erase(std::remove(list.begin(), list.end(), watch), list.end());
  if (list.empty()) watchesOfFd_.erase(fd);
  ApplyInterest(fd);
}

void QtEventLoop::ApplyInterest(int fd) {
  unsigned wanted = 0;
  if (auto it = watchesOfFd_.find(fd); it != watchesOfFd_.end())
    for (FdWatch w : it->second) wanted |= watches_[w].events;
  auto reg = registered_.find(fd);
  const bool known = reg != registered_.end();
  if (known && reg->second == wanted) return;
  if (wanted == 0) {
    // Out of the set altogether: a hung-up descriptor would be reported
    // even with no events asked for.
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    if (known) registered_.erase(reg);
    return;
  }
  epoll_event ev{};
  ev.events = ((wanted & kFdRead) ? EPOLLIN : 0u) | ((wanted & kFdWrite) ? EPOLLOUT : 0u);
  ev.data.fd = fd;
  // A descriptor closed while watched has left the set by itself; one that
  // is new under an old number is added afresh.
  int rc = ::epoll_ctl(epollFd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0 && errno == ENOENT) rc = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0 && errno == EEXIST) rc = ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
  if (rc != 0) {
    registered_.erase(fd);
    return;
  }
  registered_[fd] = wanted;
}

void QtEventLoop::ServeReady() {
  std::array<epoll_event, 64> ready;
  const int n = ::epoll_wait(epollFd_, ready.data(), static_cast<int>(ready.size()), 0);
  for (int i = 0; i < n; ++i) {
    const int fd = ready[static_cast<std::size_t>(i)].data.fd;
    const std::uint32_t got = ready[static_cast<std::size_t>(i)].events;
    auto byFd = watchesOfFd_.find(fd);
    if (byFd == watchesOfFd_.end()) continue;
    // A callback may end or change any watch, its own included: each is
    // looked up again before it is called.
    const std::vector<FdWatch> ids = byFd->second;
    for (FdWatch id : ids) {
      auto it = watches_.find(id);
      if (it == watches_.end() || it->second.fd != fd) continue;
      unsigned readyEvents = ((got & EPOLLIN) ? kFdRead : 0u) | ((got & EPOLLOUT) ? kFdWrite : 0u);
      // A hang-up or error goes to whatever the owner waits for; its next
      // call on the descriptor reports it.
      if (got & (EPOLLHUP | EPOLLERR)) readyEvents |= it->second.events;
      readyEvents &= it->second.events;
      if (readyEvents == 0) continue;
      const std::shared_ptr<std::function<void(unsigned)>> cb = it->second.callback;
      DepthScope scope(depth_);
      (*cb)(readyEvents);
    }
  }
}

void QtEventLoop::SleepOnWorker(std::uint32_t ms) {
  // On the GUI thread this would freeze the window, the PBX link and every
  // application for its duration.
  assert(!OnLoopThread());
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vorn::platform
