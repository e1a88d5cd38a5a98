#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "codes/app_commands.h"
#include "codes/framing.h"

namespace vorn {

// Application frame, both directions: 0x55, a 16-bit little-endian length
// (type byte plus payload), the type byte, the payload. No checksum, no end
// marker: the length alone delimits a frame.
namespace app_frame {
inline constexpr std::uint8_t kStart = code::link::kAppStart;
inline constexpr std::size_t kHeaderSize = 4;  // start, length (2), type
// A frame from an application has a length of at most 2000 (type + 1999).
inline constexpr std::uint32_t kMaxReceivedLength = 2000;
// A frame to an application carries at most 2000 payload bytes.
inline constexpr std::uint16_t kMaxSentPayload = 2000;
inline constexpr std::size_t kMaxSentFrame = kHeaderSize + kMaxSentPayload;
}  // namespace app_frame

// Command codes an application may send. `olderBuild` applies the older
// server's range of group 0x40, which ends at 0x45.
bool IsValidCommandCode(std::uint8_t code, bool olderBuild = false);

// Writes the frame for `type` and `payload` into `out` (room for
// kHeaderSize + size bytes) and returns its size. `size` must not exceed
// kMaxSentPayload; callers check it.
std::size_t BuildAppFrame(std::uint8_t* out, std::uint8_t type, std::uint16_t size, const std::uint8_t* payload);

// The receive state machine of one stream. A pure codec: it is fed bytes and
// yields frames, and never touches a socket, so the server's connections and
// a client tool share it.
//
//   FrameReceiver rx;
//   while (len > 0) {
//     std::size_t used = rx.Feed(data, len);
//     data += used; len -= used;
//     if (rx.frameComplete()) Handle(rx.code(), rx.payload(), rx.payloadLength());
//   }
//
// Feed stops right after the byte that completes a frame, so the caller can
// handle it (and stop reading, if handling it ended the stream) before the
// next byte is looked at. The frame stays readable until the next Feed.
// State is kept between calls: a frame may arrive in any number of pieces.
class FrameReceiver {
 public:
  enum State : std::uint8_t { kHunting = 0, kLengthLow = 1, kLengthHigh = 2, kType = 3, kPayload = 4 };

  // Which frames are taken. kCommands is the server's side: lengths up to
  // 2000 and the command-code test. kMessages is an application's side:
  // lengths up to 2001 (2000 payload bytes) and every type byte.
  enum class Accept : std::uint8_t { kCommands, kCommandsOlderBuild, kMessages };

  explicit FrameReceiver(Accept accept = Accept::kCommands) : accept_(accept) {}

  std::size_t Feed(const std::uint8_t* data, std::size_t length);

  bool frameComplete() const { return complete_; }
  std::uint8_t code() const { return rxBuffer_[0]; }
  const std::uint8_t* payload() const { return rxBuffer_.data() + 1; }
  std::uint16_t payloadLength() const { return static_cast<std::uint16_t>(rxLength_ - 1); }

  std::uint8_t rxState() const { return rxState_; }
  std::uint32_t rxLength() const { return rxLength_; }
  std::uint32_t rxIndex() const { return rxIndex_; }
  // Starts hunting for 0x55 again, forgetting a frame half received.
  void Reset();

 private:
  std::uint32_t MaxLength() const;
  bool TypeAccepted(std::uint8_t type) const;

  // [0] = type of the frame being received, [1..] = its payload.
  std::array<std::uint8_t, app_frame::kMaxSentPayload + 1> rxBuffer_{};
  std::uint32_t rxLength_ = 0;
  std::uint32_t rxIndex_ = 0;
  std::uint8_t rxState_ = kHunting;
  bool complete_ = false;
  Accept accept_;
};

}  // namespace vorn
