#include "capture/link_packet.h"

namespace vorn::capture {

void EncodeHeader(const PacketView& p, std::uint8_t out[kHeaderSize]) {
  out[0] = kVersion;
  out[1] = static_cast<std::uint8_t>(kHeaderSize);
  out[2] = static_cast<std::uint8_t>(p.direction);
  out[3] = static_cast<std::uint8_t>(p.kind);
  out[4] = p.flags;
  out[5] = static_cast<std::uint8_t>(p.event);
  out[6] = 0;
  out[7] = 0;
}

bool DecodePacketData(const std::uint8_t* data, std::size_t n, LinkPacket& out) {
  if (n < kHeaderSize || data[0] != kVersion) return false;
  const std::size_t headerLength = data[1];
  if (headerLength < kHeaderSize || headerLength > n) return false;
  if (data[2] > static_cast<std::uint8_t>(Direction::kLink)) return false;
  if (data[3] < static_cast<std::uint8_t>(Kind::kFrame) || data[3] > static_cast<std::uint8_t>(Kind::kBytes))
    return false;
  out.direction = static_cast<Direction>(data[2]);
  out.kind = static_cast<Kind>(data[3]);
  out.flags = data[4];
  out.event = static_cast<Event>(data[5]);
  out.bytes.assign(data + headerLength, data + n);
  return true;
}

const char* DirectionName(Direction d) {
  switch (d) {
    case Direction::kToPbx: return "server to PBX";
    case Direction::kFromPbx: return "PBX to server";
    case Direction::kLink: return "link";
  }
  return "?";
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kFrame: return "frame";
    case Kind::kAck: return "acknowledgement";
    case Kind::kEvent: return "event";
    case Kind::kBytes: return "bytes";
  }
  return "?";
}

const char* EventName(Event e) {
  switch (e) {
    case Event::kNone: return "none";
    case Event::kPortOpened: return "port opened";
    case Event::kSilentSecond: return "silent second";
    case Event::kLinkReset: return "link reset";
    case Event::kGivenUp: return "frame given up";
    case Event::kPollGap: return "poll gap";
    case Event::kRefused: return "frame refused, ring full";
    case Event::kShutdown: return "shutdown";
    case Event::kPortClosed: return "port closed";
  }
  return "event";
}

}  // namespace vorn::capture
