#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"
#include "platform/worker_thread.h"

namespace vorn {

// The deferred-reply thread: a table write the PBX has acknowledged is
// confirmed to its application about 100 ms later. The GUI thread hands
// over each acknowledged write; the thread waits out its 100 ms and hands
// the confirmation back to the GUI thread with EventLoop::Post, where the
// answer callback finds the connection and sends. The thread itself never
// sees the connection table or a socket.
//
// Every id handed over is answered, in order: the hand-overs wait in a queue
// (at most 10000, as many as the semaphore of the original design counted),
// so a second id within the 100 ms does not hide the first.
//
// The thread is started by the first hand-over and ends when it finds its
// queue empty; it blocks only in EventLoop::SleepOnWorker. Stop (also on
// destruction) ends it and joins it: confirmations not yet due are dropped,
// and one already posted does nothing once this object is gone.
class ReplyThread {
 public:
  static constexpr std::uint32_t kReplyDelayMs = 100;
  static constexpr std::size_t kMaxWaiting = 10000;

  // Runs on the GUI thread for each confirmation that is due: the id and the
  // caller's tag of the write it belongs to.
  using Answer = std::function<void(std::uint8_t id, std::uint32_t write)>;

  ReplyThread(platform::EventLoop& loop, Answer answer);
  ~ReplyThread();
  ReplyThread(const ReplyThread&) = delete;
  ReplyThread& operator=(const ReplyThread&) = delete;

  // GUI thread: the PBX acknowledged the write `write` carrying `id` just
  // now. 0 when the queue is full (the confirmation is then not given).
  int HandOverReplyId(std::uint8_t id, std::uint32_t write);
  // GUI thread: no more confirmations; the thread is joined.
  void Stop();
  // Hand-overs whose confirmation has not been posted yet.
  std::size_t waiting() const;

 private:
  struct Entry {
    std::uint8_t id = 0;
    std::uint32_t write = 0;
    platform::Tick at = 0;
  };
  void Run();

  platform::EventLoop& loop_;
  Answer answer_;
  // Guards the queue and running_; held for a push, a look or a pop only.
  mutable std::mutex mu_;
  std::vector<Entry> ring_;  // kMaxWaiting entries, allocated once
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool running_ = false;  // a thread is serving the queue
  std::atomic<bool> stopping_{false};
  std::unique_ptr<platform::WorkerThread> thread_;
  // Posts still waiting in the loop do nothing once this object is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vorn
