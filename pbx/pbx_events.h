#pragma once
#include <cstdint>

namespace vorn {

// What the PBX link tells the application side. The application command
// subsystem implements it; the PBX link never sees a connection.
class PbxEvents {
 public:
  virtual ~PbxEvents() = default;
  // Offers one message to every connection by the broadcast rule.
  virtual void BroadcastAppMessage(std::uint8_t type, std::uint16_t length, const std::uint8_t* payload) = 0;
  // Message type 9 by the table-reply rule (data[0] = table code).
  virtual void SendTableReply(std::uint16_t length, const std::uint8_t* data) = 0;
  // Message type 21 by the party-reply rule (the whole PBX message).
  virtual void SendPartyReply(std::uint16_t length, const std::uint8_t* message) = 0;
  // Message type 25 by the data-reply rule.
  virtual void SendDataReply(std::uint16_t length, const std::uint8_t* data) = 0;
  // The PBX acknowledged the frame of this application table write (the
  // token SendPbxCommandConfirmed carried).
  virtual void TableWriteAcknowledged(std::uint32_t write) = 0;
  // The transmit path gave a frame up: every waiting table write fails.
  virtual void CancelPendingReplies() = 0;
  // Frames of application connections left the transmit ring (acknowledged,
  // or the ring emptied): a connection held back for its share may go on.
  virtual void TransmitShareFreed() = 0;
  // An attendant was offered a call on this line; 1 queued, 0 refused.
  virtual int AddQueuedCall(std::uint8_t line) = 0;
  // The initialization mode was set and sent: whether the PC answers the
  // queue may have changed.
  virtual void InitModeSet(std::uint8_t mode) = 0;
  // The debug port.
  virtual bool DebugConnected() = 0;
  virtual void SendDebugFrame(std::uint8_t type, std::uint16_t length, const std::uint8_t* data) = 0;
};

// Tells nobody anything: for the PBX link on its own (tests, tools).
class NullPbxEvents : public PbxEvents {
 public:
  void BroadcastAppMessage(std::uint8_t, std::uint16_t, const std::uint8_t*) override {}
  void SendTableReply(std::uint16_t, const std::uint8_t*) override {}
  void SendPartyReply(std::uint16_t, const std::uint8_t*) override {}
  void SendDataReply(std::uint16_t, const std::uint8_t*) override {}
  void TableWriteAcknowledged(std::uint32_t) override {}
  void CancelPendingReplies() override {}
  void TransmitShareFreed() override {}
  int AddQueuedCall(std::uint8_t) override { return 0; }
  void InitModeSet(std::uint8_t) override {}
  bool DebugConnected() override { return false; }
  void SendDebugFrame(std::uint8_t, std::uint16_t, const std::uint8_t*) override {}
};

}  // namespace vorn
