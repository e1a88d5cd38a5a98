#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "codes/framing.h"
#include "pbx/guard_byte.h"
#include "platform/tick.h"

namespace vorn {

// Cuts the byte stream from the PBX into what it carries: frames
//   0x7E, header byte, N (u16 LE, 1..1505), N payload bytes, FCS (X-25 over
//   header, N and payload, low byte first)
// and the single acknowledgement bytes between them. Bytes and their tick
// counts go in, one event per byte comes out; no link, no timers, no lamps.
//
// An acknowledgement byte counts only where a frame could start: a byte of
// the rest of a frame is never taken for one, nor a start byte inside it
// for the start of another. After the port was reopened in the middle of a
// frame (Abandon), the lexer skips what is left of that frame, by its
// length when the length had come, else up to the next start byte; after a
// rejected header, whose length means nothing, up to the next start byte.
// A pause of more than a second ends any skipping: the PBX has long
// finished its frame.
class FrameLexer {
 public:
  static constexpr std::size_t kBufferSize = 2000;
  static constexpr std::uint16_t kMaxLength = 1505;
  static constexpr std::uint32_t kByteGapMs = 1000;
  static constexpr std::uint8_t kStartByte = code::link::kPbxStart;
  static constexpr std::uint8_t kAckByte = code::link::kAck;
  static constexpr std::uint8_t kNakByte = code::link::kNak;

  enum class Event : std::uint8_t {
    kNone,       // the byte belongs to the frame in progress
    kNoise,      // the byte was skipped
    kAck,        // 0xFF between frames
    kNak,        // 0xFE between frames
    kFrame,      // a good frame: header(), payload(), length()
    kBadFcs,     // a whole frame whose FCS is wrong (payload() as received)
    kBadLength,  // a header announcing 0 or more than 1505 bytes: header(), length()
  };

  struct Step {
    Event event = Event::kNone;
    // A frame in progress was dropped before this byte, after a pause of
    // more than a second; the byte itself was taken as the first after it.
    bool gap = false;
  };

  Step Feed(std::uint8_t c, platform::Tick now);

  // The port was reopened: a frame in progress can never be finished, and
  // what is left of it must not be read as frames or acknowledgements.
  void Abandon();
  // Back to idle, as at start.
  void Reset();

  // Between a start byte and the last FCS byte.
  bool InFrame() const { return state_ != kIdle && !Skipping(); }
  bool Skipping() const { return state_ == kSkipping || state_ == kSkippingRest; }
  platform::Tick lastByteTime() const { return lastByteTime_; }

  // The header byte of the last frame (message type 18 takes it as the
  // server's own party code).
  std::uint8_t header() const { return header_; }
  std::uint16_t length() const { return length_; }
  const std::uint8_t* payload() const { return buffer_.value.data(); }

  GuardByte& guard() { return buffer_.after; }

 private:
  enum State : std::uint8_t {
    kIdle,
    kHeader,
    kLengthLow,
    kLengthHigh,
    kPayload,
    kFcsLow,
    kFcsHigh,
    kSkipping,      // up to the next start byte
    kSkippingRest,  // the `remaining_` bytes left of an abandoned frame
  };

  Event FeedInState(std::uint8_t c);

  State state_ = kIdle;
  std::uint8_t header_ = 0;
  std::uint16_t length_ = 0;
  std::uint16_t remaining_ = 0;
  std::uint16_t crc_ = 0;
  std::size_t write_ = 0;
  platform::Tick lastByteTime_ = 0;
  // The payload of the frame in progress, and its guard byte.
  GuardedAfter<std::array<std::uint8_t, kBufferSize>> buffer_;
};

// A printable name of a lexer event ("frame", "ack", "bad-fcs", ...).
const char* LexEventName(FrameLexer::Event event);

}  // namespace vorn
