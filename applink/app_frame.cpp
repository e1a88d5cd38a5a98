/*
 * Packs a type and payload into one frame, and cuts an incoming byte stream back into frames. Feed
 * walks start byte, length, type and payload, keeping its place in members so that the next call
 * resumes there. A refused length or type sends it back to hunting. MaxLength and TypeAccepted
 * make those two decisions from the Accept mode.
 */
#include "applink/app_frame.h"

#include <algorithm>
#include <cstring>

namespace vorn {

bool IsValidCommandCode(std::uint8_t code, bool olderBuild) { return code::cmd::IsValid(code, olderBuild); }

std::size_t BuildAppFrame(std::uint8_t* out, std::uint8_t type, std::uint16_t size, const std::uint8_t* payload) {
  // The length counts the type byte too: a payload of 300 gives 301, written as 0x2D then 0x01.
  const std::uint16_t length = static_cast<std::uint16_t>(size + 1);
  out[0] = app_frame::kStart;
  out[1] = static_cast<std::uint8_t>(length & 0xFF);
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = type;
  if (size > 0) std::memcpy(out + app_frame::kHeaderSize, payload, size);
  return app_frame::kHeaderSize + size;
}

std::uint32_t FrameReceiver::MaxLength() const {
  // Neither limit may exceed the size of rxBuffer_, since the payload copy in Feed has no bounds
  // check of its own; 2001 fills it exactly.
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
    if (rxState_ == kPayload) {
      // The payload is taken in runs; its length is already known to fit.
      const std::size_t run = std::min<std::size_t>(rxLength_ - rxIndex_, length - i);
      std::memcpy(rxBuffer_.data() + rxIndex_, data + i, run);
      rxIndex_ += static_cast<std::uint32_t>(run);
      i += run;
      if (rxIndex_ == rxLength_) {
        complete_ = true;
        rxState_ = kHunting;
        return i;
      }
      continue;
    }
    if (rxState_ == kHunting) {
      if (data[i] == app_frame::kStart) {  // the usual case: frames back to back
        ++i;
        rxState_ = kLengthLow;
        continue;
      }
      const void* start = std::memchr(data + i, app_frame::kStart, length - i);
      // All of it was noise: report it consumed and stay hunting.
      if (!start) return length;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(start) - data) + 1;
      rxState_ = kLengthLow;
      continue;
    }
    const std::uint8_t b = data[i++];
    switch (rxState_) {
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
          // Hunting resumes right after the type byte, so a 0x55 inside the refused frame's
          // payload is taken as a start.
          rxState_ = kHunting;
          break;
        }
        rxBuffer_[0] = b;
        rxIndex_ = 1;
        rxState_ = kPayload;
        // A length of 1 means no payload; without this test the frame would not complete until
        // another byte arrived.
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
