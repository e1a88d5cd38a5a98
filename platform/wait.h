#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace vorn::platform {

// How the GUI thread waits. A handler that must wait for the PBX, a lock or
// a queue arms a Wait and returns; the loop goes on serving everything else,
// and the Wait calls its step again every `pollMs`, or sooner when Wake() is
// called, until the step settles or `limitMs` have passed since Start. Then
// `done` runs once with the outcome. Nothing runs inside Start or Wake
// themselves: every step and `done` come from the loop.
//
// Destroying or cancelling the Wait drops it without calling `done`; `done`
// may destroy the Wait (and the object that owns it), the step may cancel it
// but not destroy it.
//
// GUI thread only.
class Wait {
 public:
  enum class Outcome : std::uint8_t { kSucceeded, kFailed, kTimedOut };
  // What one step found.
  enum class Step : std::uint8_t { kPending, kSucceeded, kFailed };

  explicit Wait(EventLoop& loop);
  ~Wait();
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  void Start(std::uint32_t limitMs, std::uint32_t pollMs, std::function<Step()> step,
             std::function<void(Outcome)> done);
  // What the wait waits for may have happened: step again soon.
  void Wake();
  void Cancel();
  bool active() const { return pollTimer_ != 0; }
  // When the running wait began.
  Tick started() const { return start_; }

 private:
  void Evaluate();
  void Finish(Outcome outcome);
  void Disarm();

  EventLoop& loop_;
  std::function<Step()> step_;
  std::function<void(Outcome)> done_;
  Tick start_ = 0;
  std::uint32_t limitMs_ = 0;
  TimerHandle pollTimer_ = 0;
  TimerHandle deadlineTimer_ = 0;
  bool wakePosted_ = false;
  // Posted wakes outlive neither the Wait nor the wait they were meant for.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace vorn::platform
