/*
 * Turns the debug client's byte stream into inject requests and builds the trace frames that go
 * back. The parser takes one byte at a time and keeps its state between calls, so a frame may
 * arrive in pieces of any size. A finished body goes to the handler before the next byte is looked
 * at.
 */
#include "applink/debug_frame.h"

#include <cstring>

#include "applink/app_frame.h"

namespace vorn {

void DebugFrameParser::Feed(const std::uint8_t* bytes, std::size_t n, Handler& handler) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case kHunting:
        if (b == app_frame::kStart) state_ = kLengthLow;
        break;
      case kLengthLow:
        bodyLength_ = b;
        state_ = kLengthHigh;
        break;
      case kLengthHigh:
        bodyLength_ = static_cast<std::uint16_t>(bodyLength_ + b * 256u);
        stored_ = 0;
        // An empty body would never complete, and a long one would not fit:
        // both are noise to resynchronise past.
        state_ = (bodyLength_ == 0 || bodyLength_ > debug_frame::kMaxBody) ? kHunting : kBody;
        break;
      case kBody:
        // The length check let only 1 to 200 through, so stored_ stays inside body_.
        body_[stored_++] = b;
        if (stored_ == bodyLength_) {
          state_ = kHunting;
          HandleBody(handler);
        }
        break;
    }
  }
}

void DebugFrameParser::Reset() {
  state_ = kHunting;
  bodyLength_ = 0;
  stored_ = 0;
}

void DebugFrameParser::HandleBody(Handler& handler) {
  // Bytes after the fifth are ignored. The body 01 34 12 78 56 gives a = 0x1234 and b = 0x5678.
  if (body_[0] != debug_frame::kInjectPair || stored_ < debug_frame::kInjectPairBody) return;
  const auto a = static_cast<std::uint16_t>(body_[1] | body_[2] << 8);
  const auto b = static_cast<std::uint16_t>(body_[3] | body_[4] << 8);
  handler.OnInjectPair(a, b);
}

std::size_t BuildDebugFrame(std::uint8_t* out, std::uint8_t type, std::uint16_t size, const std::uint8_t* data) {
  // The length counts the type byte too: 2000 data bytes give 2001, sent as D1 07, in a frame of
  // 2004 bytes.
  const std::uint16_t length = static_cast<std::uint16_t>(size + 1u);
  out[0] = app_frame::kStart;
  out[1] = static_cast<std::uint8_t>(length & 0xFF);
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = type;
  if (size > 0) std::memcpy(out + 4, data, size);
  return 4u + size;
}

}  // namespace vorn
