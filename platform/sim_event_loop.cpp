#include "platform/sim_event_loop.h"

#include <poll.h>

#include <vector>

namespace vorn::platform {

SimEventLoop::SimEventLoop(Tick start) : now_(start) {}

Tick SimEventLoop::TickCount() const {
  std::lock_guard lock(mu_);
  return static_cast<Tick>(now_);
}

TimerHandle SimEventLoop::SetTimer(std::uint32_t periodMs, std::function<void()> proc) {
  const TimerHandle h = nextTimer_++;
  std::uint64_t now;
  {
    std::lock_guard lock(mu_);
    now = now_;
  }
  timers_[h] = Timer{periodMs, now + periodMs, std::move(proc)};
  return h;
}

void SimEventLoop::KillTimer(TimerHandle handle) { timers_.erase(handle); }

bool SimEventLoop::TimerRunning(TimerHandle handle) const { return timers_.count(handle) != 0; }

std::uint32_t SimEventLoop::TimerPeriod(TimerHandle handle) const {
  auto it = timers_.find(handle);
  return it == timers_.end() ? 0 : it->second.period;
}

std::size_t SimEventLoop::TimerCount() const { return timers_.size(); }

std::size_t SimEventLoop::SleepingWorkers() const {
  std::lock_guard lock(mu_);
  return sleepers_.size();
}

void SimEventLoop::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(fn));
}

FdWatch SimEventLoop::WatchFd(int fd, unsigned events, std::function<void(unsigned)> callback) {
  const FdWatch w = nextWatch_++;
  watches_[w] = Watch{fd, events, std::move(callback)};
  return w;
}

void SimEventLoop::SetFdEvents(FdWatch watch, unsigned events) {
  auto it = watches_.find(watch);
  if (it != watches_.end()) it->second.events = events;
}

void SimEventLoop::UnwatchFd(FdWatch watch) { watches_.erase(watch); }

void SimEventLoop::SleepOnWorker(std::uint32_t ms) {
  std::unique_lock lock(mu_);
  const std::uint64_t until = now_ + ms;
  auto it = sleepers_.insert(until);
  clockMoved_.wait(lock, [&] { return now_ >= until; });
  sleepers_.erase(it);
}

bool SimEventLoop::RunPosted() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    if (posted_.empty()) return false;
    fn = std::move(posted_.front());
    posted_.pop_front();
  }
  fn();
  return true;
}

bool SimEventLoop::RunReadyFd() {
  if (watches_.empty()) return false;
  std::vector<pollfd> fds;
  std::vector<FdWatch> ids;
  for (const auto& [id, w] : watches_) {
    if (w.events == 0) continue;
    short ev = 0;
    if (w.events & kFdRead) ev |= POLLIN;
    if (w.events & kFdWrite) ev |= POLLOUT;
    fds.push_back(pollfd{w.fd, ev, 0});
    ids.push_back(id);
  }
  if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return false;
  // Serve round-robin, starting after the descriptor served last, so one busy
  // peer cannot starve the others.
  std::size_t start = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] > lastFdServed_) {
      start = i;
      break;
    }
  }
  for (std::size_t k = 0; k < fds.size(); ++k) {
    const std::size_t i = (start + k) % fds.size();
    if (fds[i].revents == 0) continue;
    auto it = watches_.find(ids[i]);
    if (it == watches_.end()) continue;
    unsigned ready = 0;
    if (fds[i].revents & POLLIN) ready |= kFdRead;
    if (fds[i].revents & POLLOUT) ready |= kFdWrite;
    // A hang-up or error goes to whatever the owner waits for; its next call
    // on the descriptor reports it.
    if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) ready |= it->second.events;
    ready &= it->second.events;
    if (ready == 0) continue;
    lastFdServed_ = ids[i];
    auto callback = it->second.callback;  // the callback may unwatch itself
    callback(ready);
    return true;
  }
  return false;
}

bool SimEventLoop::RunDueTimer() {
  std::uint64_t now;
  {
    std::lock_guard lock(mu_);
    now = now_;
  }
  TimerHandle best = 0;
  std::uint64_t bestDue = 0;
  for (const auto& [h, t] : timers_) {
    if (t.due <= now && (best == 0 || t.due < bestDue)) {
      best = h;
      bestDue = t.due;
    }
  }
  if (best == 0) return false;
  Timer& t = timers_[best];
  // Like a Windows timer message: at most one pending per timer, no catch-up.
  t.due = now + (t.period == 0 ? 1 : t.period);
  auto proc = t.proc;  // the procedure may kill its own timer
  proc();
  return true;
}

std::uint64_t SimEventLoop::NextWake(std::uint64_t limit) const {
  std::uint64_t next = limit;
  for (const auto& [h, t] : timers_) next = std::min(next, t.due);
  if (!sleepers_.empty()) next = std::min(next, *sleepers_.begin());
  return next;
}

bool SimEventLoop::PumpOne(std::uint32_t maxWaitMs) {
  if (RunPosted() || RunReadyFd() || RunDueTimer()) return true;
  if (maxWaitMs == 0) return false;
  {
    std::lock_guard lock(mu_);
    const std::uint64_t target = NextWake(now_ + maxWaitMs);
    if (target > now_) now_ = target;
  }
  clockMoved_.notify_all();
  return RunPosted() || RunReadyFd() || RunDueTimer();
}

void SimEventLoop::RunFor(std::uint32_t ms) {
  std::uint64_t end;
  {
    std::lock_guard lock(mu_);
    end = now_ + ms;
  }
  for (;;) {
    std::uint64_t now;
    {
      std::lock_guard lock(mu_);
      now = now_;
    }
    if (now >= end) break;
    PumpOne(static_cast<std::uint32_t>(end - now));
  }
  RunPending();
}

bool SimEventLoop::RunUntil(const std::function<bool()>& pred, std::uint32_t maxMs) {
  std::uint64_t end;
  {
    std::lock_guard lock(mu_);
    end = now_ + maxMs;
  }
  for (;;) {
    if (pred()) return true;
    std::uint64_t now;
    {
      std::lock_guard lock(mu_);
      now = now_;
    }
    if (now >= end) return pred();
    PumpOne(static_cast<std::uint32_t>(end - now));
  }
}

void SimEventLoop::RunPending() {
  // Bounded so a timer of period 0 or a peer that never stops cannot hang a test.
  for (int i = 0; i < 100000; ++i) {
    if (!(RunPosted() || RunReadyFd() || RunDueTimer())) return;
  }
}

void SimEventLoop::AdvanceClock(std::uint32_t ms) {
  {
    std::lock_guard lock(mu_);
    now_ += ms;
  }
  clockMoved_.notify_all();
}

}  // namespace vorn::platform
