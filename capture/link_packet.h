#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::capture {

// The PBX serial link as a capture sees it. Every packet of a capture file
// is one of these, on one link-layer type (LINKTYPE_USER0, 147), led by an
// eight-byte header of our own (docs/capture.md):
//
//   0  version (1)
//   1  header length (8): a reader skips what it does not know
//   2  direction: 0 server to PBX, 1 PBX to server, 2 the link itself
//   3  kind: 1 frame, 2 lone acknowledgement byte, 3 link event, 4 other bytes
//   4  flags (kBodyOnly, kBadFcs, kCutOff)
//   5  event (kind 3), else 0
//   6  two bytes, zero
//
// then the bytes: a frame or an acknowledgement as it went over the line,
// other bytes as they went, an event's data.
inline constexpr std::uint16_t kLinkType = 147;
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;

enum class Direction : std::uint8_t { kToPbx = 0, kFromPbx = 1, kLink = 2 };
enum class Kind : std::uint8_t { kFrame = 1, kAck = 2, kEvent = 3, kBytes = 4 };

namespace flag {
// Only the frame's body is there, as the debug trace gives it: from the PBX
// the payload (message type and data), to the PBX the sequence byte and the
// data. Start byte, header byte, length and FCS were not seen.
inline constexpr std::uint8_t kBodyOnly = 0x01;
// The server found the FCS wrong (with kBodyOnly; a whole frame shows it).
inline constexpr std::uint8_t kBadFcs = 0x02;
// The frame never ended on the line: a pause of more than a second, the
// port reopened, or a length no frame has. The bytes are those that came.
inline constexpr std::uint8_t kCutOff = 0x04;
}  // namespace flag

enum class Event : std::uint8_t {
  kNone = 0,
  // The port was (re)opened. Data: one byte, bit 0 it was open and was
  // closed first, bit 1 it is open now.
  kPortOpened = 1,
  // A silent second of the link supervision. Data: the count (one byte).
  kSilentSecond = 2,
  // The link reset: queue emptied, port reopened.
  kLinkReset = 3,
  // A frame given up after its fifth attempt.
  kGivenUp = 4,
  // More than 500 ms between two receive polls. Data: the gap in ms (u32 LE).
  kPollGap = 5,
  // A frame refused because the transmit ring was full. Data: the count so far (u32 LE).
  kRefused = 6,
  // The server begins its shutdown: what it says from here is its farewell.
  kShutdown = 7,
  // The port closed for good (the server ends).
  kPortClosed = 8,
};

namespace port_state {
inline constexpr std::uint8_t kClosedFirst = 0x01;
inline constexpr std::uint8_t kOpenNow = 0x02;
}  // namespace port_state

// One packet without owning its bytes: what a recorder hands on.
struct PacketView {
  std::int64_t timeUs = 0;  // microseconds since 1970 (UTC)
  Direction direction = Direction::kLink;
  Kind kind = Kind::kBytes;
  std::uint8_t flags = 0;
  Event event = Event::kNone;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::string_view comment;
};

// One packet read from a file.
struct LinkPacket {
  std::int64_t timeUs = 0;
  Direction direction = Direction::kLink;
  Kind kind = Kind::kBytes;
  std::uint8_t flags = 0;
  Event event = Event::kNone;
  std::vector<std::uint8_t> bytes;
  std::string comment;

  PacketView View() const {
    return {timeUs, direction, kind, flags, event, bytes.data(), bytes.size(), comment};
  }
  bool Is(Direction d, Kind k) const { return direction == d && kind == k; }
};

// The header in front of a packet's bytes.
void EncodeHeader(const PacketView& packet, std::uint8_t out[kHeaderSize]);
// Header and bytes back into a packet (time and comment untouched). False
// when the data is no packet of this link: too short, another version.
bool DecodePacketData(const std::uint8_t* data, std::size_t n, LinkPacket& out);

// Short names for texts and reports: "server to PBX", "frame", "port opened".
const char* DirectionName(Direction d);
const char* KindName(Kind k);
const char* EventName(Event e);

}  // namespace vorn::capture
