/*
 * Follows a table write from its token to the answer its application gets. Sent puts id and token
 * in the connection's record; Acknowledged finds the record by the token and has Confirm answer
 * it, directly or through the reply thread. Whichever answer goes out, Forget has ended the wait
 * first.
 */
#include "appcmd/table_write_confirmations.h"

#include "appcmd/app_events.h"
#include "pbx/app_messages.h"

namespace vorn {

TableWriteConfirmations::TableWriteConfirmations(platform::EventLoop& loop, AppLink& link, bool deferred)
    : loop_(loop), link_(link) {
  // The callback gets the id and the token, not the connection, which may have left while the
  // confirmation waited.
  if (deferred)
    thread_ = std::make_unique<ReplyThread>(loop, [this](std::uint8_t id, std::uint32_t write) { Confirm(id, write); });
}

std::uint32_t TableWriteConfirmations::NewWrite(std::uint8_t id) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  if (id == AppConnection::kNone) return 0;  // 0xFF waits for nothing
  const std::uint32_t write = nextWrite_++;
  // After 0xFFFFFFFF the counter wraps to 0, which means no write, so it goes on at 1.
  if (nextWrite_ == 0) nextWrite_ = 1;
  return write;
}

void TableWriteConfirmations::Sent(AppConnection& c, std::uint8_t id, std::uint32_t write) {
  c.pendingReplyId = id;
  c.pendingReplyWrite = write;
  c.pendingReplyAcknowledged = false;
}

void TableWriteConfirmations::Forget(AppConnection& c) { Sent(c, AppConnection::kNone, 0); }

void TableWriteConfirmations::Acknowledged(std::uint32_t write) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  if (write == 0) return;
  AppConnection* writer = nullptr;
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.pendingReplyWrite == write && c.pendingReplyId != AppConnection::kNone) writer = &c;
  });
  if (!writer) return;  // it has left (or its write was given up since)
  // Set before the hand-over, so that CancelPending passes this write by while its confirmation is
  // still waiting.
  writer->pendingReplyAcknowledged = true;
  const std::uint8_t id = writer->pendingReplyId;
  if (!thread_) {
    Confirm(id, write);
    return;
  }
  if (!thread_->HandOverReplyId(id, write)) {
    // Ten thousand confirmations waiting: this one is given up on, as a
    // refusal, rather than leaving its application waiting.
    Forget(*writer);
    ++counts.refused;
    SendStatus(link_, *writer, status::kRequestRefused);
  }
}

void TableWriteConfirmations::Confirm(std::uint8_t id, std::uint32_t write) {
  link_.ForEachConnection([&](AppConnection& c) {
    // A write given up meanwhile has token 0 in its record and so matches nothing.
    if (c.pendingReplyWrite != write || c.pendingReplyId != id) return;
    Forget(c);
    ++counts.confirmed;
    link_.SendAppFrame(c, msg::kTableWriteDone, 1, &id);
  });
}

void TableWriteConfirmations::CancelPending() {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  const std::uint8_t code = status::kRequestRefused;
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.pendingReplyId == AppConnection::kNone || c.pendingReplyAcknowledged) return;
    Forget(c);
    ++counts.notDelivered;
    link_.SendAppFrame(c, msg::kStatus, 1, &code);
  });
}

}  // namespace vorn
