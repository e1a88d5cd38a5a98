// The debug trace's records as packets of a capture of the link.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "capture/pcapng.h"
#include "tools/trace_capture.h"

namespace vorn {
namespace {

using capture::Direction;
using capture::Event;
using capture::Kind;
using Bytes = std::vector<std::uint8_t>;
namespace flag = capture::flag;

TEST(TraceCapture, EachRecordBecomesThePacketOfItsKind) {
  // Type 0x77 holds what went to the PBX; type 0x72 holds what came from it or happened on the
  // link, told by its first byte. A marker such as 0x86 is taken off, so 86 01 B1 gives the bytes
  // 01 B1 and the bad FCS flag. The good frame 12 has no marker and stays whole, and so does the
  // unknown 90 01, which loses nothing.
  const struct {
    const char* what;
    std::uint8_t type;
    Bytes record;
    Direction d;
    Kind k;
    std::uint8_t flags;
    Event e;
    Bytes bytes;
  } cases[] = {
      {"a frame sent", 0x77, {0x05, 0x03, 0x12, 0x02}, Direction::kToPbx, Kind::kFrame, flag::kBodyOnly, Event::kNone,
       {0x05, 0x03, 0x12, 0x02}},
      {"the server's acknowledgement", 0x77, {0xFF}, Direction::kToPbx, Kind::kAck, 0, Event::kNone, {0xFF}},
      {"the PBX's acknowledgement", 0x72, {0xFF}, Direction::kFromPbx, Kind::kAck, 0, Event::kNone, {0xFF}},
      {"the PBX's rejection", 0x72, {0xFE}, Direction::kFromPbx, Kind::kAck, 0, Event::kNone, {0xFE}},
      {"a good PBX frame", 0x72, {0x12}, Direction::kFromPbx, Kind::kFrame, flag::kBodyOnly, Event::kNone, {0x12}},
      {"a PBX frame with a bad FCS", 0x72, {0x86, 0x01, 0xB1}, Direction::kFromPbx, Kind::kFrame,
       flag::kBodyOnly | flag::kBadFcs, Event::kNone, {0x01, 0xB1}},
      {"a header with a bad length", 0x72, {0x87, 0x7E, 0x11, 0xE2, 0x05}, Direction::kFromPbx, Kind::kFrame,
       flag::kCutOff, Event::kNone, {0x7E, 0x11, 0xE2, 0x05}},
      {"a frame given up", 0x72, {0xFD}, Direction::kLink, Kind::kEvent, 0, Event::kGivenUp, {}},
      {"a silent second", 0x72, {0x88}, Direction::kLink, Kind::kEvent, 0, Event::kSilentSecond, {}},
      {"the link reset", 0x72, {0x89}, Direction::kLink, Kind::kEvent, 0, Event::kLinkReset, {}},
      {"a gap between polls", 0x72, {0x8A, 0xF4, 0x01, 0, 0}, Direction::kLink, Kind::kEvent, 0, Event::kPollGap,
       {0xF4, 0x01, 0, 0}},
      {"a frame refused", 0x72, {0x8B, 3, 0, 0, 0}, Direction::kLink, Kind::kEvent, 0, Event::kRefused, {3, 0, 0, 0}},
      {"a record nobody knows yet", 0x72, {0x90, 1}, Direction::kFromPbx, Kind::kBytes, 0, Event::kNone, {0x90, 1}},
  };
  for (const auto& c : cases) {
    // A new view for each row, so that a field Convert failed to set cannot pass with the value of
    // the row before.
    capture::PacketView p;
    ASSERT_TRUE(TraceCapture::Convert(c.type, c.record.data(), c.record.size(), 42, p)) << c.what;
    EXPECT_EQ(p.direction, c.d) << c.what;
    EXPECT_EQ(p.kind, c.k) << c.what;
    EXPECT_EQ(p.flags, c.flags) << c.what;
    EXPECT_EQ(p.event, c.e) << c.what;
    EXPECT_EQ(Bytes(p.bytes, p.bytes + p.size), c.bytes) << c.what;
    EXPECT_EQ(p.timeUs, 42) << c.what;
  }
  capture::PacketView p;
  // An unknown record type gives no packet at all, unlike an unknown first byte within type 0x72,
  // which is kept as plain bytes.
  EXPECT_FALSE(TraceCapture::Convert(0x55, nullptr, 0, 0, p));
}

TEST(TraceCapture, TheStreamIsAWholeCaptureAfterEveryPacket) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  StreamingCapture stream(out, "vornlocate");
  const Bytes record = {0x05, 0x03, 0x12, 0x02};
  capture::PacketView p;
  ASSERT_TRUE(TraceCapture::Convert(0x77, record.data(), record.size(), 1000, p));
  ASSERT_TRUE(stream.Write(p));
  std::vector<capture::LinkPacket> back;
  std::string error;
  capture::FileInfo info;
  // open_memstream brings buffer and size up to date only on a flush or a close. The stream is
  // still open here, so this parse succeeds only if Write has flushed the packet and what precedes
  // it.
  ASSERT_TRUE(capture::ParseCapture(reinterpret_cast<const std::uint8_t*>(buffer), size, back, error, &info)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].bytes, record);
  EXPECT_EQ(info.application, "vornlocate");
  // Closing comes first because it may still move or write the buffer; after that the memory is
  // the caller's to free.
  std::fclose(out);
  std::free(buffer);
}

}  // namespace
}  // namespace vorn
