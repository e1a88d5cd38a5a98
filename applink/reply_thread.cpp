#include "applink/reply_thread.h"

#include "platform/tick.h"

namespace vorn {

ReplyThread::ReplyThread(platform::EventLoop& loop, Answer answer)
    : loop_(loop), answer_(std::move(answer)), ring_(kMaxWaiting) {}

ReplyThread::~ReplyThread() { Stop(); }

int ReplyThread::HandOverReplyId(std::uint8_t id, std::uint32_t write) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  if (stopping_.load()) return 0;
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (count_ == kMaxWaiting) return 0;
    ring_[(head_ + count_) % kMaxWaiting] = Entry{id, write, loop_.TickCount()};
    ++count_;
    if (!running_) running_ = start = true;
  }
  if (start) {
    // The thread before has found the queue empty and is leaving (or has
    // left): joining it waits for no sleep.
    thread_.reset();
    thread_ = std::make_unique<platform::WorkerThread>(loop_, [this] { Run(); });
  }
  return 1;
}

void ReplyThread::Stop() {
  stopping_.store(true);
  thread_.reset();  // its sleeps end at once; it reads the flag after each
  std::lock_guard lock(mu_);
  count_ = 0;
  running_ = false;
}

std::size_t ReplyThread::waiting() const {
  std::lock_guard lock(mu_);
  return count_;
}

void ReplyThread::Run() {
  for (;;) {
    Entry e;
    {
      std::lock_guard lock(mu_);
      if (stopping_.load() || count_ == 0) {
        running_ = false;
        return;
      }
      e = ring_[head_];
    }
    const std::uint32_t since = platform::TicksSince(loop_.TickCount(), e.at);
    if (since < kReplyDelayMs) {
      loop_.SleepOnWorker(kReplyDelayMs - since);
      continue;  // the stop flag first
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_.load()) continue;
      head_ = (head_ + 1) % kMaxWaiting;
      --count_;
    }
    loop_.Post([this, alive = std::weak_ptr<int>(alive_), e] {
      if (alive.lock()) answer_(e.id, e.write);
    });
  }
}

}  // namespace vorn
