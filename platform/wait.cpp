/*
 * Runs one wait at a time on two loop timers, one polling the step and one keeping the limit, with
 * posted wakes for extra steps. Each way to an outcome goes through Finish, which disarms before
 * it reports, so a wait reports at most once. Start, Cancel and the destructor disarm silently.
 */
#include "platform/wait.h"

namespace vorn::platform {

Wait::Wait(EventLoop& loop) : loop_(loop) {}

Wait::~Wait() { Disarm(); }

void Wait::Start(std::uint32_t limitMs, std::uint32_t pollMs, std::function<Step()> step,
                 std::function<void(Outcome)> done) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  Disarm();
  step_ = std::move(step);
  done_ = std::move(done);
  start_ = loop_.TickCount();
  limitMs_ = limitMs;
  pollTimer_ = loop_.SetTimer(pollMs == 0 ? 1 : pollMs, [this] { Evaluate(); });
  // Its own timer, so the limit is kept whatever the poll period.
  deadlineTimer_ = loop_.SetTimer(limitMs == 0 ? 1 : limitMs, [this] { Finish(Outcome::kTimedOut); });
}

void Wait::Wake() {
  if (!active() || wakePosted_) return;
  wakePosted_ = true;
  // The copied number ties this post to the current wait: posted at generation 4, it does nothing
  // once Disarm has made it 5. The weak pointer covers a destroyed Wait, whose members must not be
  // touched.
  std::weak_ptr<std::uint64_t> gen = generation_;
  loop_.Post([this, gen, expected = *generation_] {
    auto g = gen.lock();
    if (!g || *g != expected) return;
    wakePosted_ = false;
    Evaluate();
  });
}

void Wait::Cancel() { Disarm(); }

void Wait::Evaluate() {
  if (!active()) return;
  // Checked before the step, so a step due exactly at the limit is not run and the wait times out.
  if (TicksSince(loop_.TickCount(), start_) >= limitMs_) {
    Finish(Outcome::kTimedOut);
    return;
  }
  // A copy: the step may cancel the wait, which drops step_.
  const std::function<Step()> step = step_;
  const Step found = step();
  if (!active()) return;
  switch (found) {
    case Step::kPending: return;
    case Step::kSucceeded: Finish(Outcome::kSucceeded); return;
    case Step::kFailed: Finish(Outcome::kFailed); return;
  }
}

void Wait::Finish(Outcome outcome) {
  if (!active()) return;
  // Moved out first because Disarm clears done_.
  auto done = std::move(done_);
  Disarm();
  // Last: `done` may destroy this object.
  if (done) done(outcome);
}

void Wait::Disarm() {
  if (pollTimer_ != 0) loop_.KillTimer(pollTimer_);
  if (deadlineTimer_ != 0) loop_.KillTimer(deadlineTimer_);
  pollTimer_ = deadlineTimer_ = 0;
  wakePosted_ = false;
  ++*generation_;
  step_ = nullptr;
  done_ = nullptr;
}

}  // namespace vorn::platform
