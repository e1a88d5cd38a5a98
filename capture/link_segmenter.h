#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/link_packet.h"

namespace vorn::capture {

// Cuts what went one way over the line, as the port saw it in chunks, into
// packets: frames, lone acknowledgement bytes and runs of other bytes.
//
//   server to PBX: 0x7E, L (u16 LE), L bytes (sequence and data), FCS (2)
//   PBX to server: 0x7E, header byte, N (u16 LE), N bytes (payload), FCS (2)
//
// A frame goes by its length (there is no byte stuffing) and may span
// chunks; its time is that of its last byte, so packets leave in the order
// their last bytes came, whichever way they went. Between frames, 0xFF and
// 0xFE are acknowledgements, one packet each, when a chunk holds only a few
// of them; a longer run (the server's 1000-byte probe burst) or bytes that
// are neither are one packet of other bytes. A frame with a pause of more
// than a second inside (the receiver drops it so), a length no frame has, or
// one cut by a reopen (Flush) goes out with what came of it, flagged kCutOff.
// The FCS is not checked: the bytes are kept as they came.
class LinkSegmenter {
 public:
  using Sink = std::function<void(const PacketView&)>;

  static constexpr std::int64_t kByteGapUs = 1000000;
  static constexpr std::uint16_t kMaxFromPbx = 1505;
  static constexpr std::uint16_t kMaxToPbx = 16000;
  // More acknowledgement bytes than this in one chunk are a burst.
  static constexpr std::size_t kMaxAckRun = 8;

  LinkSegmenter(Direction direction, Sink sink);

  void Feed(const std::uint8_t* bytes, std::size_t n, std::int64_t timeUs);
  // What is held back goes out now: a frame not finished, flagged kCutOff.
  void Flush();
  bool InFrame() const { return state_ != State::kIdle; }

 private:
  enum class State : std::uint8_t { kIdle, kHeader, kLengthLow, kLengthHigh, kBody, kFcs };

  void FlushRun(std::int64_t timeUs);
  void EmitFrame(std::uint8_t flags);

  Direction direction_;
  Sink sink_;
  State state_ = State::kIdle;
  std::vector<std::uint8_t> frame_;
  std::size_t need_ = 0;  // bytes still to come of the length, body or FCS
  std::int64_t lastByteUs_ = 0;
  std::vector<std::uint8_t> run_;
  std::int64_t runUs_ = 0;
};

}  // namespace vorn::capture
