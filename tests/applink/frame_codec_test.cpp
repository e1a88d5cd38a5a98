/*
 * Checks the framing between applications and the server, and the texts for socket errors. Most of
 * it drives FrameReceiver with byte sequences cut into reads, collecting each finished frame
 * through FeedAll and comparing the list with the expected one. The remaining tests cover the
 * command code ranges, the builder for outgoing frames, and the error text lookup with its numeric
 * fallback. A frame is 0x55, a two-byte length with the low byte first, a type byte and the
 * payload; the length counts the type byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applink/app_frame.h"
#include "applink/socket_error_texts.h"
#include "tests/applink/link_harness.h"

namespace vorn::test {
namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The parentheses matter: Bytes{n, value} would make a two-byte list instead of n copies of value.
Bytes Fill(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Each element of reads is passed on as a separate read, so its boundaries are part of the case.
// All reads of a case go to the same receiver, which must carry a partial frame from one to the
// next.
struct CodecCase {
  const char* name;
  std::vector<Bytes> reads;
  std::vector<Frame> expected;
  FrameReceiver::Accept accept = FrameReceiver::Accept::kCommands;
};

// Feed may stop before the end of a read, when a frame is complete, so the rest is offered again
// from the first unused byte. The loop relies on Feed consuming at least one byte per call;
// returning 0 would make it spin forever.
std::vector<Frame> FeedAll(FrameReceiver& rx, const std::vector<Bytes>& reads) {
  std::vector<Frame> frames;
  for (const Bytes& read : reads) {
    std::size_t used = 0;
    while (used < read.size()) {
      used += rx.Feed(read.data() + used, read.size() - used);
      // The payload is copied out now, because the receiver is fed again before the frames are
      // compared.
      if (rx.frameComplete()) frames.push_back(Frame{rx.code(), Bytes(rx.payload(), rx.payload() + rx.payloadLength())});
    }
  }
  return frames;
}

TEST(FrameReceiver, EdgeCases) {
  // With the type byte this makes a length of 2000, sent as 0xD0 0x07, the largest a command may
  // have; 0xD1 0x07 is 2001 and is dropped.
  const Bytes max1999 = Fill(1999, 0x55);  // start bytes inside a payload are data
  // A rejected header does not skip the bytes its length announces: the search for 0x55 resumes
  // right after it, so a frame inside the rejected payload is found. A rejected type byte of 0x55
  // is used up, though. In 55 02 00 55 01 00 55 01 00 00 the second 55 is the bad type, 01 00 is
  // skipped and the last four bytes form the frame. With kMessages the limit is one higher: length
  // 2001 passes and 2002 is dropped.
  const std::vector<CodecCase> cases = {
      {"empty payload", {{0x55, 0x01, 0x00, 0x00}}, {{0x00, {}}}},
      {"split over three reads", {{0x55}, {0x05, 0x00, 0x20}, {1, 2, 3, 4}}, {{0x20, {1, 2, 3, 4}}}},
      {"one byte per read", {{0x55}, {0x03}, {0x00}, {0x01}, {0xAA}, {0xBB}}, {{0x01, {0xAA, 0xBB}}}},
      {"two frames in one read", {{0x55, 0x02, 0x00, 0x01, 0x09, 0x55, 0x01, 0x00, 0x72}}, {{0x01, {9}}, {0x72, {}}}},
      {"leading garbage skipped", {{0x00, 0x13, 0xFF, 0x54, 0x55, 0x02, 0x00, 0x03, 0x07}}, {{0x03, {7}}}},
      {"length 2001 dropped, 0x55 after it starts a frame",
       {{0x55, 0xD1, 0x07, 0x20, 0x55, 0x02, 0x00, 0x02, 0x08}},
       {{0x02, {8}}}},
      {"length 2000 accepted", {Cat({{0x55, 0xD0, 0x07, 0x20}, max1999})}, {{0x20, max1999}}},
      {"length 2000 in pieces",
       {Cat({{0x55, 0xD0, 0x07, 0x20}, Fill(1000, 0x55)}), Fill(999, 0x55), {0x55, 0x01, 0x00, 0x00}},
       {{0x20, max1999}, {0x00, {}}}},
      {"length 0 dropped and resynchronised",
       {Cat({{0x55, 0x00, 0x00}, Fill(3000, 0x01), {0x55, 0x01, 0x00, 0x04}})},
       {{0x04, {}}}},
      {"length 0 followed at once by a frame", {{0x55, 0x00, 0x00, 0x55, 0x01, 0x00, 0x05}}, {{0x05, {}}}},
      {"invalid types dropped even with length 1",
       {{0x55, 0x01, 0x00, 0x0E, 0x55, 0x01, 0x00, 0x10, 0x55, 0x01, 0x00, 0x2D, 0x55, 0x01, 0x00, 0x77, 0x55, 0x01,
         0x00, 0x0D}},
       {{0x0D, {}}}},
      {"invalid type: its payload is searched for 0x55",
       {{0x55, 0x06, 0x00, 0x80, 0x55, 0x02, 0x00, 0x06, 0x01, 0x99}},
       {{0x06, {0x01}}}},
      {"0x55 as type byte is dropped, not a start", {{0x55, 0x02, 0x00, 0x55, 0x01, 0x00, 0x55, 0x01, 0x00, 0x00}},
       {{0x00, {}}}},
      {"0x75 passes", {{0x55, 0x01, 0x00, 0x75}}, {{0x75, {}}}},
      {"0x46 passes in this build", {{0x55, 0x02, 0x00, 0x46, 0x01}}, {{0x46, {0x01}}}},
      {"0x46 dropped by the older build",
       {{0x55, 0x02, 0x00, 0x46, 0x01, 0x55, 0x02, 0x00, 0x45, 0x01}},
       {{0x45, {0x01}}},
       FrameReceiver::Accept::kCommandsOlderBuild},
      {"an application takes 2000 payload bytes and every type",
       {Cat({{0x55, 0xD1, 0x07, 0x1C}, Fill(2000, 7)}), {0x55, 0xD2, 0x07, 0x0C, 0x55, 0x01, 0x00, 0x18}},
       {{0x1C, Fill(2000, 7)}, {0x18, {}}},
       FrameReceiver::Accept::kMessages},
  };
  for (const auto& c : cases) {
    // A new receiver per case, so that a failure cannot leave a half-read frame for the next one.
    FrameReceiver rx(c.accept);
    EXPECT_EQ(FeedAll(rx, c.reads), c.expected) << c.name;
    // Each case ends with a complete frame or stray bytes, so the receiver must be back to looking
    // for a start byte.
    EXPECT_EQ(rx.rxState(), FrameReceiver::kHunting) << c.name;
  }
}

TEST(FrameReceiver, FrameStopsFeedSoTheCallerCanStopReading) {
  FrameReceiver rx;
  const Bytes two = {0x55, 0x01, 0x00, 0x01, 0x55, 0x01, 0x00, 0x02};
  // Only the first frame's four bytes are consumed of the eight offered; the second frame stays
  // with the caller.
  EXPECT_EQ(rx.Feed(two.data(), two.size()), 4u);
  EXPECT_TRUE(rx.frameComplete());
  EXPECT_EQ(rx.code(), 0x01);
}

TEST(IsValidCommandCode, MatchesTheValidRanges) {
  // Both ends of each range are included, so 0x0D is valid and 0x0E is not.
  const std::pair<int, int> valid[] = {{0x00, 0x0D}, {0x20, 0x2C}, {0x40, 0x46}, {0x50, 0x54}, {0x60, 0x64}, {0x70, 0x76}};
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    bool expected = false;
    for (auto [lo, hi] : valid) expected = expected || (code >= lo && code <= hi);
    EXPECT_EQ(IsValidCommandCode(static_cast<std::uint8_t>(code)), expected) << code;
    // Passing true selects the older build's rule, which differs in 0x46 alone.
    EXPECT_EQ(IsValidCommandCode(static_cast<std::uint8_t>(code), true), expected && code != 0x46) << code;
  }
}

TEST(BuildAppFrame, LengthCountsTheTypeByte) {
  std::uint8_t out[8] = {};
  const std::uint8_t payload[3] = {1, 2, 3};
  // The argument 3 is the payload length without the type. The builder writes 3 + 1 = 4 into the
  // length field and returns the whole size, 4 header bytes + 3 = 7.
  ASSERT_EQ(BuildAppFrame(out, 11, 3, payload), 7u);
  EXPECT_EQ(Hex(Bytes(out, out + 7)), "55 04 00 0B 01 02 03");
}

// The text depends on the operation as well as the number: 10045 reads differently for a listener
// and for a send.
TEST(SocketErrorText, ColumnsAndDecimalFallback) {
  EXPECT_EQ(SocketErrorText(SocketOperation::kReceive, 10054), "The virtual circuit was reset by the remote side.");
  // The trailing space belongs to the expected text and is the only difference from the receive
  // text above.
  EXPECT_EQ(SocketErrorText(SocketOperation::kSend, 10054), "The virtual circuit was reset by the remote side. ");
  EXPECT_EQ(SocketErrorText(SocketOperation::kListener, 10048),
            "An attempt has been made to listen on an address in use.");
  EXPECT_EQ(SocketErrorText(SocketOperation::kListener, 10045),
            "The referenced socket is not of a type that supports the Listen operation");
  EXPECT_EQ(SocketErrorText(SocketOperation::kSend, 10045),
            "MSG_OOB was specified, but the socket is not of type SOCK_STREAM.");
  EXPECT_EQ(SocketErrorText(SocketOperation::kReceive, 10035),
            "The socket is marked as nonblocking and the Receive operation would block.");
  // The same number has a text for the listener, so the fallback to the decimal number is decided
  // per operation.
  EXPECT_EQ(SocketErrorText(SocketOperation::kReceive, 10048), "10048");  // no text in that column
  EXPECT_EQ(SocketErrorText(SocketOperation::kSend, 10060), "10060");     // outside the table
}

}  // namespace
}  // namespace vorn::test
