#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "applink/app_link.h"
#include "applink/reply_thread.h"
#include "platform/event_loop.h"

namespace vorn {

// The answers to table writes (command 0x61): type 24 [id] once the PBX has
// acknowledged the very frame that carried the write, about 100 ms later;
// type 11 [7] to every write still waiting when the transmit path gives up.
//
// The PBX acknowledges frames in the order they were queued, so the writes
// sent and not yet acknowledged are kept here in that order, each with the
// connection that sent it. An acknowledgement of a write with id i belongs
// to the oldest of them with that id; only that connection is confirmed,
// even when another waits with the same id. A write already acknowledged is
// confirmed even if the link resets before its 100 ms are over; a write of
// an application that has left confirms nobody.
//
// The newer build confirms through the deferred-reply thread; the older one
// has no such thread and confirms at once, inside the transmit drain that
// saw the acknowledgement. GUI thread only.
class TableWriteConfirmations {
 public:
  // Writes in flight at most: a frame of the smallest write takes more than
  // 5 bytes of the 16000-byte transmit ring.
  static constexpr std::size_t kMaxInFlight = 4000;

  // Without `deferred`, no thread is made: confirmations go out at once.
  TableWriteConfirmations(platform::EventLoop& loop, AppLink& link, bool deferred);

  // False when so many writes are in flight that another must be refused
  // before it is queued.
  bool HasRoom() const { return count_ < kMaxInFlight; }
  // Connection c's write with `id` has just been queued for the PBX: its
  // pendingReplyId becomes id.
  void Sent(AppConnection& c, std::uint8_t id);
  // c waits for no write any more (its pending write was given up).
  static void Forget(AppConnection& c);
  // The transmit path: the PBX acknowledged a [0x03, 0x09, id, ...] frame.
  void Acknowledged(std::uint8_t id);
  // The transmit path gave up: every write not yet acknowledged is answered
  // type 11 [7] and waits no more.
  void CancelPending();
  // Ends the deferred-reply thread (before the application link goes).
  void Stop() {
    if (thread_) thread_->Stop();
  }

  std::size_t inFlight() const { return count_; }
  // Null in the build that confirms at once.
  const ReplyThread* thread() const { return thread_.get(); }

 private:
  struct Write {
    std::uint8_t id = 0;
    std::uint32_t serial = 0;
  };
  // The confirmation is due: to the connection whose pending write this is.
  void Confirm(std::uint8_t id, std::uint32_t serial);

  platform::EventLoop& loop_;
  AppLink& link_;
  std::array<Write, kMaxInFlight> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint32_t nextSerial_ = 1;  // 0 is "no write"
  std::unique_ptr<ReplyThread> thread_;
};

}  // namespace vorn
