#pragma once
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
// Each write gets a token of its own that travels with its frame through
// the transmit queue (SendPbxCommandConfirmed); the acknowledgement of that
// frame hands the token back, and only the connection whose pending write
// it is gets confirmed. Nothing is matched by id: the server's own table
// writes (the clock's id 0, the attendants' 0x83) and other applications'
// writes with the same id confirm nobody. A write with id 0xFF is never
// confirmed and gets no token, so it waits for nothing. A write already
// acknowledged is confirmed even if the link resets before its 100 ms are
// over; a write of an application that has left confirms nobody.
//
// The newer build confirms through the deferred-reply thread; the older one
// has no such thread and confirms at once, inside the transmit drain that
// saw the acknowledgement. GUI thread only.
class TableWriteConfirmations {
 public:
  // Without `deferred`, no thread is made: confirmations go out at once.
  TableWriteConfirmations(platform::EventLoop& loop, AppLink& link, bool deferred);

  // The token for the frame of a write with `id`: 0 (nothing to confirm)
  // for 0xFF.
  std::uint32_t NewWrite(std::uint8_t id);
  // Connection c's write with `id` and its token has just been queued for
  // the PBX: its pendingReplyId becomes id.
  static void Sent(AppConnection& c, std::uint8_t id, std::uint32_t write);
  // c waits for no write any more (its pending write was given up).
  static void Forget(AppConnection& c);
  // The transmit path: the PBX acknowledged the frame that carried `write`.
  void Acknowledged(std::uint32_t write);
  // The transmit path gave up: every write not yet acknowledged is answered
  // type 11 [7] and waits no more.
  void CancelPending();
  // Ends the deferred-reply thread (before the application link goes).
  void Stop() {
    if (thread_) thread_->Stop();
  }

  // Null in the build that confirms at once.
  const ReplyThread* thread() const { return thread_.get(); }

  // How the writes of applications ended since the start (status service).
  struct Counts {
    std::uint64_t confirmed = 0;     // type 24 sent
    std::uint64_t refused = 0;       // refused by the server: type 11 [7] at once
    std::uint64_t notDelivered = 0;  // the PBX never acknowledged the frame
  };
  Counts counts;

 private:
  // The confirmation is due: to the connection whose pending write this is.
  void Confirm(std::uint8_t id, std::uint32_t write);

  platform::EventLoop& loop_;
  AppLink& link_;
  std::uint32_t nextWrite_ = 1;  // 0 is "no write"
  std::unique_ptr<ReplyThread> thread_;
};

}  // namespace vorn
