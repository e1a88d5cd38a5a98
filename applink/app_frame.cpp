#include "applink/app_frame.h"

#include <cstring>

namespace vorn {

bool IsValidCommandCode(std::uint8_t code, bool olderBuild) {
  const std::uint8_t low = code & 0x0F;
  switch (code & 0xF0) {
    case 0x00: return low <= 0x0D;
    case 0x20: return low <= 0x0C;
    case 0x40: return low <= (olderBuild ? 0x05 : 0x06);
    case 0x50: return low <= 0x04;
    case 0x60: return low <= 0x04;
    case 0x70: return low <= 0x06;
    default: return false;
  }
}

std::size_t BuildAppFrame(std::uint8_t* out, std::uint8_t type, std::uint16_t size, const std::uint8_t* payload) {
  const std::uint16_t length = static_cast<std::uint16_t>(size + 1);
  out[0] = app_frame::kStart;
  out[1] = static_cast<std::uint8_t>(length & 0xFF);
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = type;
  if (size > 0) std::memcpy(out + app_frame::kHeaderSize, payload, size);
  return app_frame::kHeaderSize + size;
}

std::uint32_t FrameReceiver::MaxLength() const {
  return accept_ == Accept::kMessages ? app_frame::kMaxSentPayload + 1u : app_frame::kMaxReceivedLength;
}

bool FrameReceiver::TypeAccepted(std::uint8_t type) const {
  switch (accept_) {
    case Accept::kCommands: return IsValidCommandCode(type, false);
    case Accept::kCommandsOlderBuild: return IsValidCommandCode(type, true);
    default: return true;
  }
}

void FrameReceiver::Reset() {
  rxState_ = kHunting;
  rxIndex_ = 0;
  complete_ = false;
}

std::size_t FrameReceiver::Feed(const std::uint8_t* data, std::size_t length) {
  complete_ = false;
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t b = data[i++];
    switch (rxState_) {
      case kHunting:
        if (b == app_frame::kStart) rxState_ = kLengthLow;
        break;
      case kLengthLow:
        rxLength_ = b;
        rxState_ = kLengthHigh;
        break;
      case kLengthHigh:
        rxLength_ += static_cast<std::uint32_t>(b) * 256u;
        rxIndex_ = 0;
        // A length of 0 cannot hold the type byte that every frame has; it is
        // dropped like an overlong one, and so never stores a byte.
        rxState_ = (rxLength_ == 0 || rxLength_ > MaxLength()) ? kHunting : kType;
        break;
      case kType:
        if (!TypeAccepted(b)) {
          rxState_ = kHunting;
          break;
        }
        [[fallthrough]];
      case kPayload:
        rxBuffer_[rxIndex_++] = b;
        rxState_ = kPayload;
        if (rxIndex_ == rxLength_) {
          complete_ = true;
          rxState_ = kHunting;
          return i;
        }
        break;
      default:
        rxState_ = kHunting;
        break;
    }
  }
  return i;
}

}  // namespace vorn
