#pragma once

namespace vorn::platform {

// Marks a procedure as running for the guard's lifetime; entered() is false
// when it was already running further up the stack, and the caller leaves.
class ReentryGuard {
 public:
  explicit ReentryGuard(bool& running) : running_(running), entered_(!running) {
    if (entered_) running_ = true;
  }
  ~ReentryGuard() {
    if (entered_) running_ = false;
  }
  ReentryGuard(const ReentryGuard&) = delete;
  ReentryGuard& operator=(const ReentryGuard&) = delete;

  bool entered() const { return entered_; }

 private:
  bool& running_;
  bool entered_;
};

}  // namespace vorn::platform
