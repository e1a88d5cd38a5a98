#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "applink/app_frame.h"
#include "codes/app_messages.h"
#include "codes/parties.h"
#include "platform/async_socket.h"
#include "platform/tick.h"

namespace vorn {

class AppLink;

// An application's record: the fields the command handlers and the
// delivery rules read and write. Their initial values are those every
// accepted connection starts with, so assigning a fresh record resets one.
struct AppRecord {
  static constexpr int kMessageTypes = code::msg::kTypes;  // application message types 0..28
  static constexpr std::uint32_t kAllSubscribed = 0x01010101u;
  static constexpr std::uint16_t kNoPendingRequest = 0xFFFF;
  static constexpr std::uint8_t kNone = code::kNoCode;  // pendingDataRequest, pendingReplyId, eventFilter
  static constexpr std::uint8_t kNoMode = code::kNoCode;  // requestedMode outside 0..4
  static constexpr std::uint8_t kNoExtension = code::party::kEmpty;  // initExtension

  static constexpr std::array<std::uint32_t, kMessageTypes> AllSubscribed() {
    std::array<std::uint32_t, kMessageTypes> all{};
    for (auto& s : all) s = kAllSubscribed;
    return all;
  }

  // What a broadcast reads: changed only through AppConnection, which keeps
  // the table's compact copy of them (DeliveryWord) in step.
  std::uint32_t loggedIn() const { return loggedIn_; }
  std::uint32_t subscription(std::size_t type) const { return subscriptions_[type]; }
  std::uint8_t eventFilter() const { return eventFilter_; }

  // fullInitSent and initExtension record the supervision the application
  // asked for (0x45, 0x40); the older build records none, and they keep
  // their initial values there.
  std::uint32_t fullInitSent = 0;
  std::uint8_t standingRequests = 0;  // bits 0, 1, 2: requests 200, 205, 206
  std::uint16_t pendingRequest = kNoPendingRequest;
  std::uint8_t pendingDataRequest = kNone;
  std::uint8_t pendingReplyId = kNone;
  // The token of the pending table write, which its frame carries through
  // the transmit queue (0 none), and whether the PBX has acknowledged that
  // frame: then only its confirmation is still to come, and a link reset no
  // longer refuses it.
  std::uint32_t pendingReplyWrite = 0;
  bool pendingReplyAcknowledged = false;
  std::uint32_t requestTime = 0;
  std::uint8_t requestedMode = kNoMode;
  std::uint8_t initExtension = kNoExtension;
  // The tick of the last refresh; empty until the first, and only then is
  // the connection supervised. Kept apart from every tick value, 0xFFFF too.
  std::optional<platform::Tick> lastRefresh;

 protected:
  std::array<std::uint32_t, kMessageTypes> subscriptions_ = AllSubscribed();
  std::uint32_t loggedIn_ = 0;
  std::uint8_t eventFilter_ = kNone;  // a party code, kNone = off
};

// One application's connection: its socket, its frames and its record. The
// listener's table owns the object from accept to release (AppLink).
class AppConnection final : public platform::AsyncSocket, public AppRecord {
  // What every send reads, together and ahead of the buffers: a broadcast
  // to many connections touches these, the socket and nothing deeper.
  bool released_ = false;
  std::size_t sendStart_ = 0;
  std::size_t sendEnd_ = 0;

 public:
  // Bytes a connection may keep waiting while its socket takes no more: a
  // few of the largest frames. Past it the connection is released.
  static constexpr std::size_t kSendBufferSize = 8192;
  // Commands that arrive while an earlier one of the same connection waits
  // are kept here, in order, as code, length (u16 LE) and payload. When it
  // is full the connection is not read until the queue has been handled, so
  // the peer's own socket buffer holds the rest: nothing is dropped.
  static constexpr std::size_t kHeldBufferSize = 8192;

  AppConnection(platform::EventLoop& loop, AppLink& link, FrameReceiver::Accept accept);

  // The broadcast's fields (see AppRecord).
  void SetLoggedIn();
  void Subscribe(std::size_t type, std::uint32_t word);
  void SetEventFilter(std::uint8_t party);
  // Every field of the record back to what an accepted connection starts with.
  void ResetRecord();

  FrameReceiver receiver;  // rxBuffer, rxLength, rxIndex, rxState
  // This connection's own identity, given at accept and never shared with
  // another connection while it lives: the key of its removal and the owner
  // value of the party locks it takes. (Two applications on different hosts
  // may well use the same source port, so the peer's port cannot be it.)
  std::uint32_t connectionId = 0;

  // Set once the record has been released; a released record is off the
  // table, its socket is closed, and nothing is sent or read on it again.
  bool released() const { return released_; }
  // Bytes accepted for sending that the socket has not taken yet.
  std::size_t sendBacklog() const { return sendEnd_ - sendStart_; }
  // A command of this connection has started a wait; its later commands are
  // held until it ends (AppLink::CommandFinished).
  bool commandWaiting() const { return commandWaiting_; }
  // Bytes of commands held behind the waiting one.
  std::size_t heldBytes() const { return heldEnd_ - heldStart_; }
  // Since when the connection has been waiting to log on: its acceptance,
  // or its last log-on the server could not take yet (AppLink's deadline).
  platform::Tick logonWaitSince() const { return logonWaitSince_; }
  // Since when the frame it is half way through began to arrive.
  std::optional<platform::Tick> partialFrameSince() const { return partialSince_; }
  // Forgets the frame half received: the receiver hunts for the next.
  void DropPartialFrame() {
    receiver.Reset();
    partialSince_.reset();
  }

 private:
  friend class AppLink;

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;

  bool QueueForSend(const std::uint8_t* data, std::size_t size);
  // Keeps one command behind the waiting one; false when it does not fit.
  bool Hold(std::uint8_t code, const std::uint8_t* payload, std::uint16_t length);
  // The oldest held command into `frame` ([0] code, then the payload).
  bool TakeHeld(std::uint8_t* frame, std::uint16_t& payloadLength);
  // Bytes a read may take now: while commands are held, only as many as
  // can complete into held commands without overflowing the queue.
  std::size_t ReadRoom(std::size_t chunk) const;

  AppLink& link_;
  bool commandWaiting_ = false;
  bool readPaused_ = false;   // not read for want of room; read again on resume
  std::uint64_t serial_ = 0;  // order of acceptance, for table walks
  platform::Tick logonWaitSince_ = 0;
  std::optional<platform::Tick> partialSince_;
  std::array<std::uint8_t, kSendBufferSize> sendBuffer_;
  std::array<std::uint8_t, kHeldBufferSize> held_;
  std::size_t heldStart_ = 0;
  std::size_t heldEnd_ = 0;
};

}  // namespace vorn
