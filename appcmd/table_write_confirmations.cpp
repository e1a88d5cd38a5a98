#include "appcmd/table_write_confirmations.h"

#include "appcmd/app_events.h"
#include "pbx/app_messages.h"

namespace vorn {

TableWriteConfirmations::TableWriteConfirmations(platform::EventLoop& loop, AppLink& link, bool deferred)
    : loop_(loop), link_(link) {
  if (deferred)
    thread_ = std::make_unique<ReplyThread>(loop, [this](std::uint8_t id, std::uint32_t serial) { Confirm(id, serial); });
}

void TableWriteConfirmations::Sent(AppConnection& c, std::uint8_t id) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  const std::uint32_t serial = nextSerial_++;
  if (nextSerial_ == 0) nextSerial_ = 1;
  c.pendingReplyId = id;
  c.pendingReplyWrite = serial;
  c.pendingReplyAcknowledged = false;
  if (count_ == kMaxInFlight) return;  // callers ask HasRoom first
  ring_[(head_ + count_) % kMaxInFlight] = Write{id, serial};
  ++count_;
}

void TableWriteConfirmations::Forget(AppConnection& c) {
  c.pendingReplyId = AppConnection::kNone;
  c.pendingReplyWrite = 0;
  c.pendingReplyAcknowledged = false;
}

void TableWriteConfirmations::Acknowledged(std::uint8_t id) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  if (id == AppConnection::kNone) return;  // 0xFF waits for nothing
  // The oldest write with this id. Writes before it were queued earlier and
  // yet not acknowledged: their frames were dropped with the queue (a new
  // port), so they will never be; they are forgotten here and their
  // connections freed by the 2000 ms rule. A table write of the server's
  // own (the clock) matches no entry and changes nothing.
  std::size_t k = 0;
  while (k < count_ && ring_[(head_ + k) % kMaxInFlight].id != id) ++k;
  if (k == count_) return;
  const Write w = ring_[(head_ + k) % kMaxInFlight];
  head_ = (head_ + k + 1) % kMaxInFlight;
  count_ -= k + 1;

  AppConnection* writer = nullptr;
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.pendingReplyWrite == w.serial) writer = &c;
  });
  if (!writer) return;  // it has left (or has written again since)
  writer->pendingReplyAcknowledged = true;
  if (!thread_) {
    Confirm(w.id, w.serial);
    return;
  }
  if (!thread_->HandOverReplyId(w.id, w.serial)) {
    // Ten thousand confirmations waiting: this one is given up on, as a
    // refusal, rather than leaving its application waiting.
    Forget(*writer);
    SendStatus(link_, *writer, status::kRequestRefused);
  }
}

void TableWriteConfirmations::Confirm(std::uint8_t id, std::uint32_t serial) {
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.pendingReplyWrite != serial || c.pendingReplyId != id) return;
    Forget(c);
    link_.SendAppFrame(c, msg::kTableWriteDone, 1, &id);
  });
}

void TableWriteConfirmations::CancelPending() {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  head_ = 0;
  count_ = 0;
  const std::uint8_t code = status::kRequestRefused;
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.pendingReplyId == AppConnection::kNone || c.pendingReplyAcknowledged) return;
    Forget(c);
    link_.SendAppFrame(c, msg::kStatus, 1, &code);
  });
}

}  // namespace vorn
