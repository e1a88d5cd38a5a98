#pragma once
#include <cstdint>

#include "applink/app_link.h"
#include "applink/debug_port.h"
#include "appcmd/table_write_confirmations.h"
#include "appcmd/transmit_shares.h"
#include "pbx/app_messages.h"
#include "pbx/pbx_events.h"
#include "platform/event_loop.h"

namespace vorn {

class AttendanceQueue;

static_assert(msg::kTypes == AppConnection::kMessageTypes, "one subscription word per message type");

// Sends type 11 with `code` to one connection (the unicast status codes).
int SendStatus(AppLink& link, AppConnection& connection, std::uint8_t code);

// The delivery rules of the messages the PBX side produces, over the
// connection table. The PBX link calls it through vorn::PbxEvents.
class AppEvents final : public PbxEvents {
 public:
  static constexpr std::uint32_t kPartyReplyWindowMs = 10000;

  AppEvents(platform::EventLoop& loop, AppLink& link)
      : loop_(loop), link_(link), confirmations_(loop, link, link.profile().deferredReplyThread) {}
  ~AppEvents() override { confirmations_.Stop(); }
  AppEvents(const AppEvents&) = delete;
  AppEvents& operator=(const AppEvents&) = delete;

  // The debug port the link's traces go to, once start-up has made it.
  void SetDebugListener(DebugListener* debug) { debug_ = debug; }

  // Every connection in table order that is logged on (any connection for
  // type 11), subscribes to the type and, for type 12, passes the party
  // filter, gets the frame. The frame is built once.
  void BroadcastAppMessage(std::uint8_t type, std::uint16_t length, const std::uint8_t* payload) override;
  // Type 9: standing requests 200/205/206 by bit, else the pending request.
  void SendTableReply(std::uint16_t length, const std::uint8_t* data) override;
  // Type 21: the pending party request 0x100 + the PBX message type, within 10 s.
  void SendPartyReply(std::uint16_t length, const std::uint8_t* message) override;
  // Type 25: the pending data request with the same first byte.
  void SendDataReply(std::uint16_t length, const std::uint8_t* data) override;
  // The PBX acknowledged the frame of this table write: type 24 [id] to the
  // connection whose write it was, 100 ms later (the older build at once).
  void TableWriteAcknowledged(std::uint32_t write) override { confirmations_.Acknowledged(write); }
  // Type 11 [7] to every connection whose table write is not acknowledged.
  void CancelPendingReplies() override { confirmations_.CancelPending(); }
  TableWriteConfirmations& confirmations() { return confirmations_; }
  // A connection held back for its share of the transmit ring may go on.
  void TransmitShareFreed() override {
    if (shares_) shares_->Freed();
  }
  void SetTransmitShares(TransmitShares* shares) { shares_ = shares; }
  // To the attendance queue, once there is one.
  int AddQueuedCall(std::uint8_t line) override;
  void InitModeSet(std::uint8_t mode) override;
  void SetAttendanceQueue(AttendanceQueue* queue) { queue_ = queue; }
  bool DebugConnected() override { return debug_ && debug_->connected(); }
  void SendDebugFrame(std::uint8_t type, std::uint16_t length, const std::uint8_t* data) override {
    if (debug_) debug_->SendDebugFrame(type, length, data);
  }

 private:
  platform::EventLoop& loop_;
  AppLink& link_;
  AttendanceQueue* queue_ = nullptr;
  TransmitShares* shares_ = nullptr;
  DebugListener* debug_ = nullptr;
  TableWriteConfirmations confirmations_;
};

}  // namespace vorn
