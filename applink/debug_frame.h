#pragma once
#include <cstddef>
#include <cstdint>

#include "codes/debug_records.h"

namespace vorn {

// The debug port's frames: the application frame layout (0x55, length LE =
// 1 + data size, type, data) in both directions.
namespace debug_frame {
// Client to server: [a (u16 LE), b (u16 LE)], sent to the PBX as [0x06, a, b].
inline constexpr std::uint8_t kInjectPair = code::debug::kInjectPair;
inline constexpr std::size_t kInjectPairBody = 5;  // type, a, b
// Server to client: what came from the PBX (and link events) / what went to it.
inline constexpr std::uint8_t kFromPbx = code::debug::kFromPbx;
inline constexpr std::uint8_t kToPbx = code::debug::kToPbx;
// The longest body a client may send; anything longer is not stored.
inline constexpr std::size_t kMaxBody = 200;
// The most trace bytes one frame carries.
inline constexpr std::uint16_t kMaxTraceData = 2000;
}  // namespace debug_frame

// The debug port's receive state machine, fed the bytes a client sends. A
// pure parser, apart from any socket, so it can be fed anything.
//
// Bodies of length 0 or above 200 are outside the format: the parser goes
// back to hunting for the next 0x55 without storing a byte of them. A type-1
// body shorter than its layout (type, a, b) carries no pair and is ignored.
class DebugFrameParser {
 public:
  enum State : std::uint8_t { kHunting = 0, kLengthLow = 1, kLengthHigh = 2, kBody = 3 };

  // What one complete body asks for.
  struct Pair {
    std::uint16_t a;
    std::uint16_t b;
  };
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void OnInjectPair(std::uint16_t a, std::uint16_t b) = 0;
  };

  // Feeds bytes; each complete type-1 body reaches the handler at once, in
  // order.
  void Feed(const std::uint8_t* bytes, std::size_t n, Handler& handler);
  // Back to hunting, nothing stored: a new client starts here.
  void Reset();

  State state() const { return state_; }

 private:
  void HandleBody(Handler& handler);

  State state_ = kHunting;
  std::uint16_t bodyLength_ = 0;
  std::uint16_t stored_ = 0;
  std::uint8_t body_[debug_frame::kMaxBody] = {};
};

// Writes a trace frame (type, data of at most kMaxTraceData bytes) into
// `out`, which has room for 4 + size bytes; returns its size.
std::size_t BuildDebugFrame(std::uint8_t* out, std::uint8_t type, std::uint16_t size, const std::uint8_t* data);

}  // namespace vorn
