#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/link_packet.h"

namespace vorn {

// Turns the debug port's trace records into the packets of a capture of the
// link, the same kinds the server's own capture writes (docs/capture.md):
//
//   0x77, one byte         the server's acknowledgement byte to the PBX
//   0x77, more             a frame the server sends (before each attempt),
//                          its sequence byte and data: body only
//   0x72, 0xFF or 0xFE     the PBX's acknowledgement of a frame
//   0x72, 0xFD             event: a frame given up
//   0x72, 0x88 / 0x89      event: a silent second / the link reset
//   0x72, 0x86, payload    a PBX frame with a bad FCS: body only, bad FCS
//   0x72, 0x87, 4 bytes    a PBX frame header with a bad length, as it came
//   0x72, 0x8A / 0x8B, u32 event: a gap between polls / a frame refused
//   0x72, payload          a good PBX frame (message type below 0x80): body only
//
// The trace does not carry the PBX's header byte nor any FCS, so its frames
// are bodies (flag kBodyOnly); the times are those the records arrived at.
class TraceCapture {
 public:
  // The packet of one record, into `out` (its bytes point into `data`).
  // False for a record of another type.
  static bool Convert(std::uint8_t type, const std::uint8_t* data, std::size_t n, std::int64_t timeUs,
                      capture::PacketView& out);
};

// A capture written as it comes, to a file or a pipe (Wireshark reading
// standard input shows it live): the header at once, each packet flushed.
class StreamingCapture {
 public:
  explicit StreamingCapture(std::FILE* out, const std::string& application);
  // False when the output failed (a pipe closed, a full disk).
  bool Write(const capture::PacketView& packet);

 private:
  std::FILE* out_;
  std::vector<std::uint8_t> block_;
};

}  // namespace vorn
