/*
 * Runs the event loop on a simulated clock that moves only when told to, so timers and worker
 * sleeps take no real waiting of their own. A driver such as RunFor or RunUntil calls RunOne,
 * which runs one ready callback or a round of wake checks. Only when there is neither does it wait
 * for the counted workers to sleep or end, then jump the clock to the next timer or sleep end. The
 * clock, the posted queue, the sleepers and the count of running workers are shared with workers
 * under mu_; timers, watches and wake checks have no lock and belong to the loop thread.
 */
#include "platform/sim_event_loop.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/worker_thread.h"

namespace vorn::platform {

namespace {
// A worker that neither sleeps nor ends for this long (real time) is stuck,
// and so is the test: better to say so than to hang.
constexpr auto kWorkerStuckAfter = std::chrono::seconds(60);
}  // namespace

SimEventLoop::SimEventLoop(Tick start) : loopThread_(std::this_thread::get_id()), now_(start) {}

Tick SimEventLoop::TickCount() const {
  std::lock_guard lock(mu_);
  return static_cast<Tick>(now_);
}

TimerHandle SimEventLoop::SetTimer(std::uint32_t periodMs, std::function<void()> proc) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  const TimerHandle h = nextTimer_++;
  std::uint64_t now;
  {
    std::lock_guard lock(mu_);
    now = now_;
  }
  // A period of 0 counts as 1 ms: set at 500, the timer is due at 501. Were it due at once again
  // after each run, RunOne would always find work and never get to moving the clock.
  timers_[h] = Timer{periodMs, now + (periodMs == 0 ? 1 : periodMs), std::move(proc)};
  return h;
}

void SimEventLoop::KillTimer(TimerHandle handle) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  timers_.erase(handle);
}

// The new period counts from now and the old due time is dropped. This is also what resumes a
// paused timer; an unknown handle is ignored.
void SimEventLoop::RestartTimer(TimerHandle handle, std::uint32_t periodMs) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = timers_.find(handle);
  if (it == timers_.end()) return;
  std::uint64_t now;
  {
    std::lock_guard lock(mu_);
    now = now_;
  }
  it->second.period = periodMs;
  it->second.due = now + (periodMs == 0 ? 1 : periodMs);
  it->second.paused = false;
}

void SimEventLoop::PauseTimer(TimerHandle handle) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = timers_.find(handle);
  if (it != timers_.end()) it->second.paused = true;
}

WakeCheck SimEventLoop::AddWakeCheck(std::function<void()> check) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  const WakeCheck c = nextWakeCheck_++;
  wakeChecks_[c] = std::move(check);
  return c;
}

void SimEventLoop::RemoveWakeCheck(WakeCheck check) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  wakeChecks_.erase(check);
}

bool SimEventLoop::TimerRunning(TimerHandle handle) const {
  auto it = timers_.find(handle);
  return it != timers_.end() && !it->second.paused;
}

std::uint32_t SimEventLoop::TimerPeriod(TimerHandle handle) const {
  auto it = timers_.find(handle);
  return it == timers_.end() || it->second.paused ? 0 : it->second.period;
}

std::size_t SimEventLoop::TimerCount() const { return timers_.size(); }

std::size_t SimEventLoop::SleepingWorkers() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  // A woken sleeper stays in the list until its own thread gets to run and erases itself, so it no
  // longer counts as asleep.
  for (const Sleeper& s : sleepers_) n += s.woken ? 0 : 1;
  return n;
}

// Nothing is signalled here: RunOne looks at the queue again once the workers are idle, before it
// moves the clock.
void SimEventLoop::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(fn));
}

FdWatch SimEventLoop::WatchFd(int fd, unsigned events, std::function<void(unsigned)> callback) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  const FdWatch w = nextWatch_++;
  watches_[w] = Watch{fd, events, std::move(callback)};
  return w;
}

void SimEventLoop::SetFdEvents(FdWatch watch, unsigned events) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  auto it = watches_.find(watch);
  if (it != watches_.end()) it->second.events = events;
}

void SimEventLoop::UnwatchFd(FdWatch watch) {
  VORN_ASSERT_ON_LOOP_THREAD(*this);
  watches_.erase(watch);
}

// The count has to include a worker before the loop thread next waits, or the clock could move
// while that worker is still busy.
void SimEventLoop::WorkerStarting() {
  std::lock_guard lock(mu_);
  ++runningWorkers_;
}

void SimEventLoop::WorkerEnded() {
  {
    std::lock_guard lock(mu_);
    --runningWorkers_;
  }
  workersIdle_.notify_all();
}

void SimEventLoop::SleepOnWorker(std::uint32_t ms) {
  if (OnLoopThread()) {
    // Nothing would move the clock again: the test would hang.
    std::fprintf(stderr, "SimEventLoop::SleepOnWorker called on the loop thread\n");
    std::abort();
  }
  // A thread that is not a worker of this loop sleeps on the same clock but leaves runningWorkers_
  // alone, which would otherwise fall below the true number.
  const bool counted = WorkerLoopOfThisThread() == this;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(mu_);
  // Read under the lock that EndSleepsOf takes after the flag is set: a
  // worker being joined either sees it here or is found asleep there.
  if (ThisWorkerEnding()) return;
  // The sleeper is listed and the count lowered under one lock, so a loop thread that sees no
  // running worker also sees when this sleep ends. The iterator is used again after the wait, so
  // it must stay valid while other threads insert and erase.
  auto it = sleepers_.insert(sleepers_.end(), Sleeper{now_ + ms, counted, self});
  if (counted) --runningWorkers_;
  workersIdle_.notify_all();
  // The loop thread marks the sleeper woken (and running again) in the same
  // step that moves the clock past its end.
  clockMoved_.wait(lock, [&] { return it->woken; });
  sleepers_.erase(it);
}

void SimEventLoop::EndSleepsOf(std::thread::id id) {
  std::lock_guard lock(mu_);
  bool woke = false;
  for (Sleeper& s : sleepers_) {
    if (s.woken || s.thread != id) continue;
    s.woken = true;
    woke = true;
    // Counted as running here, not by the woken thread itself: until that thread got scheduled the
    // loop would see no running worker and could move the clock again.
    if (s.counted) ++runningWorkers_;
  }
  if (woke) clockMoved_.notify_all();
}

void SimEventLoop::WaitForWorkers(std::unique_lock<std::mutex>& lock) {
  if (!workersIdle_.wait_for(lock, kWorkerStuckAfter, [&] { return runningWorkers_ == 0; })) {
    std::fprintf(stderr, "SimEventLoop: a worker thread neither sleeps nor ends\n");
    std::abort();
  }
}

// The caller holds mu_. The clock never goes back, but sleepers are checked even when it stays
// put, so a sleep of 0 ms ends here too.
void SimEventLoop::MoveClockLocked(std::uint64_t to) {
  if (to > now_) now_ = to;
  bool woke = false;
  for (Sleeper& s : sleepers_) {
    if (s.woken || s.until > now_) continue;
    s.woken = true;
    woke = true;
    if (s.counted) ++runningWorkers_;
  }
  if (woke) clockMoved_.notify_all();
}

void SimEventLoop::CheckTopLevel(const char* what) const {
  if (dispatching_ == 0) return;
  std::fprintf(stderr, "SimEventLoop::%s called from inside a callback: the loop never nests\n", what);
  std::abort();
}

bool SimEventLoop::RunPosted() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    if (posted_.empty()) return false;
    fn = std::move(posted_.front());
    posted_.pop_front();
  }
  ++dispatched_;
  // Called with mu_ released, so the function may itself post; that call joins the back of the
  // queue.
  fn();
  return true;
}

bool SimEventLoop::RunReadyFd() {
  if (watches_.empty()) return false;
  std::vector<pollfd> fds;
  std::vector<FdWatch> ids;
  for (const auto& [id, w] : watches_) {
    // Left out of the poll, since poll reports a hang-up even when no events are asked for.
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
  // With ids 3, 5 and 8 and 5 served last, the search starts at 8 and goes on to 3 and 5. If 8 was
  // last, no id is greater and it starts at 3.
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
    ++dispatched_;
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
    // The earliest due time wins, and on a tie the timer met first. Handle 0 means none found yet,
    // so no timer may carry it.
    if (!t.paused && t.due <= now && (best == 0 || t.due < bestDue)) {
      best = h;
      bestDue = t.due;
    }
  }
  if (best == 0) return false;
  // The next due time counts from now, not from the missed one: period 10, due at 110, run at 145
  // gives one call and a next due time of 155.
  Timer& t = timers_[best];
  // Like a Windows timer message: at most one pending per timer, no catch-up.
  t.due = now + (t.period == 0 ? 1 : t.period);
  auto proc = t.proc;  // the procedure may kill its own timer
  ++dispatched_;
  proc();
  return true;
}

bool SimEventLoop::RunReady() {
  ++dispatching_;
  // At most one callback runs per call. Posted calls go first, so descriptors and timers wait
  // until the queue is empty.
  const bool ran = RunPosted() || RunReadyFd() || RunDueTimer();
  --dispatching_;
  handledSinceChecks_ = handledSinceChecks_ || ran;
  return ran;
}

// Runs once after a stretch of handled work, before the clock may move. It returns true even with
// no checks registered, which sends the driver round again to pick up what the checks made ready.
bool SimEventLoop::RunWakeChecks() {
  if (!handledSinceChecks_) return false;
  handledSinceChecks_ = false;
  // A check may add or remove checks.
  std::vector<std::function<void()>> checks;
  // The round works on copies: a check removed by an earlier one still runs this time, and one
  // added waits for the next round.
  checks.reserve(wakeChecks_.size());
  for (const auto& [c, check] : wakeChecks_) checks.push_back(check);
  ++dispatching_;
  for (auto& check : checks) check();
  --dispatching_;
  return true;
}

// The caller holds mu_, as sleepers_ is read. The result may lie before now_ when a timer is
// overdue; MoveClockLocked then leaves the clock where it is.
std::uint64_t SimEventLoop::NextWake(std::uint64_t limit) const {
  std::uint64_t next = limit;
  for (const auto& [h, t] : timers_) {
    if (!t.paused) next = std::min(next, t.due);
  }
  for (const Sleeper& s : sleepers_) {
    if (!s.woken) next = std::min(next, s.until);
  }
  return next;
}

bool SimEventLoop::RunOne(std::uint32_t maxWaitMs) {
  CheckTopLevel("RunOne");
  if (RunReady() || RunWakeChecks()) return true;
  if (maxWaitMs == 0) return false;
  {
    std::unique_lock lock(mu_);
    WaitForWorkers(lock);
    // What the workers did before they slept (a post) comes first.
    if (!posted_.empty()) {
      // RunPosted takes mu_ itself, so it must be free by then.
      lock.unlock();
      return RunReady();
    }
    // At 100 with a wait of 50, a timer due at 130 and a sleep ending at 120, the clock stops at
    // 120. The worker then runs until it sleeps or ends before a later call goes on to 130.
    MoveClockLocked(NextWake(now_ + maxWaitMs));
  }
  return RunReady();
}

void SimEventLoop::RunFor(std::uint32_t ms) {
  CheckTopLevel("RunFor");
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
    RunOne(static_cast<std::uint32_t>(end - now));
  }
  // The last step may leave more callbacks due exactly at the end time; they run here without
  // moving the clock.
  RunPending();
}

bool SimEventLoop::RunUntil(const std::function<bool()>& pred, std::uint32_t maxMs) {
  CheckTopLevel("RunUntil");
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
    // The predicate is tested after each step, so of two timers due exactly at the end time only
    // the first may have run when this returns.
    if (now >= end) return pred();
    RunOne(static_cast<std::uint32_t>(end - now));
  }
}

void SimEventLoop::RunPending() {
  CheckTopLevel("RunPending");
  // Bounded so a timer of period 0 or a peer that never stops cannot hang a test.
  for (int i = 0; i < 100000; ++i) {
    if (!RunReady() && !RunWakeChecks()) return;
  }
}

// Jumps the whole distance at once and runs no callbacks. Sleeps that end on the way are all woken
// together at the new time; due timers wait for the next drive of the loop.
void SimEventLoop::AdvanceClock(std::uint32_t ms) {
  std::unique_lock lock(mu_);
  WaitForWorkers(lock);
  MoveClockLocked(now_ + ms);
}

}  // namespace vorn::platform
