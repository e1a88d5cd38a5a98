#include "applink/app_connection.h"

#include <algorithm>
#include <cstring>

#include "applink/app_link.h"

namespace vorn {

AppConnection::AppConnection(platform::EventLoop& loop, AppLink& link, FrameReceiver::Accept accept)
    : platform::AsyncSocket(loop), receiver(accept), link_(link) {}

// Each notification hands over to the link and touches nothing afterwards:
// the link may have released and freed this record by the time it returns.
void AppConnection::OnReceive(int error) { link_.HandleReceive(*this, error); }
void AppConnection::OnSend(int error) { link_.HandleSendReady(*this, error); }
void AppConnection::OnClose(int error) { link_.ReleaseConnection(*this); }

void AppConnection::SetLoggedIn() {
  loggedIn_ = 1;
  link_.DeliveryChanged(*this);
}

void AppConnection::Subscribe(std::size_t type, std::uint32_t word) {
  if (type >= subscriptions_.size()) return;
  subscriptions_[type] = word;
  link_.DeliveryChanged(*this);
}

void AppConnection::SetEventFilter(std::uint8_t party) {
  eventFilter_ = party;
  link_.DeliveryChanged(*this);
}

void AppConnection::ResetRecord() {
  static_cast<AppRecord&>(*this) = AppRecord{};
  link_.DeliveryChanged(*this);
}

bool AppConnection::QueueForSend(const std::uint8_t* data, std::size_t size) {
  if (sendStart_ == sendEnd_) sendStart_ = sendEnd_ = 0;
  if (sendEnd_ - sendStart_ + size > sendBuffer_.size()) return false;
  if (sendEnd_ + size > sendBuffer_.size()) {
    std::memmove(sendBuffer_.data(), sendBuffer_.data() + sendStart_, sendEnd_ - sendStart_);
    sendEnd_ -= sendStart_;
    sendStart_ = 0;
  }
  std::memcpy(sendBuffer_.data() + sendEnd_, data, size);
  sendEnd_ += size;
  return true;
}

namespace {
// A held command takes its code, two length bytes and the payload.
constexpr std::size_t kHeldOverhead = 3;
constexpr std::size_t kLargestHeld = kHeldOverhead + app_frame::kMaxSentPayload;
}  // namespace

bool AppConnection::Hold(std::uint8_t code, const std::uint8_t* payload, std::uint16_t length) {
  if (heldStart_ == heldEnd_) heldStart_ = heldEnd_ = 0;
  const std::size_t size = kHeldOverhead + length;
  if (heldEnd_ - heldStart_ + size > held_.size()) return false;
  if (heldEnd_ + size > held_.size()) {
    std::memmove(held_.data(), held_.data() + heldStart_, heldEnd_ - heldStart_);
    heldEnd_ -= heldStart_;
    heldStart_ = 0;
  }
  std::uint8_t* at = held_.data() + heldEnd_;
  at[0] = code;
  at[1] = static_cast<std::uint8_t>(length & 0xFF);
  at[2] = static_cast<std::uint8_t>(length >> 8);
  if (length > 0) std::memcpy(at + kHeldOverhead, payload, length);
  heldEnd_ += size;
  return true;
}

bool AppConnection::TakeHeld(std::uint8_t* frame, std::uint16_t& payloadLength) {
  if (heldStart_ == heldEnd_) return false;
  const std::uint8_t* at = held_.data() + heldStart_;
  payloadLength = static_cast<std::uint16_t>(at[1] | (at[2] << 8));
  frame[0] = at[0];
  if (payloadLength > 0) std::memcpy(frame + 1, at + kHeldOverhead, payloadLength);
  heldStart_ += kHeldOverhead + payloadLength;
  return true;
}

std::size_t AppConnection::ReadRoom(std::size_t chunk) const {
  if (!commandWaiting_) return chunk;
  // The frame the receiver is assembling may complete with the first byte
  // read, and every byte read can become at most one byte held.
  const std::size_t free = held_.size() - heldBytes();
  if (free <= kLargestHeld) return 0;
  return std::min(chunk, free - kLargestHeld);
}

}  // namespace vorn
