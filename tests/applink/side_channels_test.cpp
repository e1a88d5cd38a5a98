// The debug port and the UDP locator: their parsers fed bytes, and the
// sockets on loopback on simulated time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "applink/debug_frame.h"
#include "applink/debug_port.h"
#include "applink/locator_frame.h"
#include "applink/udp_locator.h"
#include "platform/sim_event_loop.h"
#include "tests/applink/link_harness.h"

namespace vorn {
namespace {

using test::Bytes;

// Tests two parsers that find frames starting with 0x55 in raw bytes, and the loopback sockets
// built on them. The table tests feed bytes straight to a parser and compare what it reports, with
// this handler collecting the pairs the debug parser hands over. The two fixtures open real
// sockets on ports chosen by the system and drive them through a simulated event loop. What a
// client sends is handled only when that loop runs, so a test sends, runs the loop and then reads
// the client side.
struct PairLog : DebugFrameParser::Handler {
  void OnInjectPair(std::uint16_t a, std::uint16_t b) override { pairs.push_back({a, b}); }
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
};

// A frame is 0x55, a little-endian length and a body whose first byte is the type. In the first
// case 05 00 announces five bytes: type 1, then 34 12 and 78 56, reported as 0x1234 and 0x5678.
TEST(DebugFrameParser, Cases) {
  using P = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  const struct {
    const char* what;
    Bytes bytes;
    P pairs;
    // Where the parser stands after the last byte. This tells a frame that was ignored, after
    // which it hunts for a start byte again, from one still waiting for the rest of its body.
    DebugFrameParser::State end;
  } cases[] = {
      {"a pair", {0x55, 0x05, 0x00, 0x01, 0x34, 0x12, 0x78, 0x56}, {{0x1234, 0x5678}}, DebugFrameParser::kHunting},
      {"noise before the start is dropped", {0x00, 0x13, 0x55, 0x05, 0x00, 0x01, 1, 0, 2, 0}, {{1, 2}},
       DebugFrameParser::kHunting},
      {"a longer type-1 body uses its first five bytes", {0x55, 0x07, 0x00, 0x01, 1, 0, 2, 0, 9, 9}, {{1, 2}},
       DebugFrameParser::kHunting},
      {"another type is ignored", {0x55, 0x05, 0x00, 0x02, 1, 0, 2, 0}, {}, DebugFrameParser::kHunting},
      {"a short type-1 body is ignored", {0x55, 0x03, 0x00, 0x01, 1, 0}, {}, DebugFrameParser::kHunting},
      // A length of 0 would never complete; the next frame is found.
      {"length 0 resynchronises", {0x55, 0x00, 0x00, 0x55, 0x05, 0x00, 0x01, 3, 0, 4, 0}, {{3, 4}},
       DebugFrameParser::kHunting},
      {"length 201 is not stored", {0x55, 0xC9, 0x00, 0x01, 5, 0, 6, 0}, {}, DebugFrameParser::kHunting},
      {"length 0x0105 is not stored", {0x55, 0x05, 0x01, 0x01, 5, 0, 6, 0}, {}, DebugFrameParser::kHunting},
      {"two frames in one read", {0x55, 5, 0, 1, 1, 0, 1, 0, 0x55, 5, 0, 1, 2, 0, 2, 0}, {{1, 1}, {2, 2}},
       DebugFrameParser::kHunting},
      {"half a frame waits", {0x55, 0x05, 0x00, 0x01, 0x34}, {}, DebugFrameParser::kBody},
  };
  for (const auto& c : cases) {
    DebugFrameParser parser;
    PairLog log;
    parser.Feed(c.bytes.data(), c.bytes.size(), log);
    EXPECT_EQ(log.pairs, c.pairs) << c.what;
    EXPECT_EQ(parser.state(), c.end) << c.what;
    // Byte by byte gives the same.
    DebugFrameParser single;
    PairLog one;
    // One byte a call puts a read boundary at every position in the frame, so whatever the parser
    // needs must survive from call to call.
    for (std::uint8_t b : c.bytes) single.Feed(&b, 1, one);
    EXPECT_EQ(one.pairs, c.pairs) << c.what << " (byte by byte)";
  }
}

// 200 is the longest length taken; 201 is refused in the table above. A parser that counted the
// body too long would swallow the start byte of the second frame and lose the pair (9, 9).
TEST(DebugFrameParser, AFullBodyOf200IsTakenAndNothingIsStoredPastIt) {
  Bytes bytes = {0x55, 200, 0, 0x01, 7, 0, 8, 0};
  // Three bytes of start and length, then the body. The five body bytes already present count
  // towards the 200, so 195 bytes of filler are added.
  bytes.resize(3 + 200, 0xEE);
  bytes.insert(bytes.end(), {0x55, 5, 0, 1, 9, 0, 9, 0});
  DebugFrameParser parser;
  PairLog log;
  parser.Feed(bytes.data(), bytes.size(), log);
  EXPECT_EQ(log.pairs, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{7, 8}, {9, 9}}));
}

// Feed returns how many requests that call completed: two in one datagram give 2, and one split
// over two datagrams gives 0, then 1.
TEST(LocatorParser, Cases) {
  const struct {
    const char* what;
    // Fed in order to one parser, so an unfinished request carries over within a case. Each
    // datagram needs its own entry in answers.
    std::vector<Bytes> datagrams;
    std::vector<int> answers;
  } cases[] = {
      {"the request", {{0x55, 0x01, 0x00, 0x75}}, {1}},
      {"a length of 0", {{0x55, 0x00, 0x00, 0x75}}, {1}},
      {"length above 1", {{0x55, 0x02, 0x00, 0x75, 0x00}}, {0}},
      {"another type", {{0x55, 0x01, 0x00, 0x76}}, {0}},
      {"a high length byte", {{0x55, 0x01, 0x01, 0x75}}, {0}},
      {"split over two datagrams", {{0x55, 0x01}, {0x00, 0x75}}, {0, 1}},
      {"two requests in one", {{0x55, 1, 0, 0x75, 0x55, 1, 0, 0x75}}, {2}},
      // The stray start byte makes the next datagram's first bytes a length.
      {"a stray 0x55 changes the next datagram", {{0x00, 0x55}, {0x55, 0x01, 0x00, 0x75}}, {0, 0}},
  };
  for (const auto& c : cases) {
    LocatorParser parser;
    for (std::size_t i = 0; i < c.datagrams.size(); ++i)
      EXPECT_EQ(parser.Feed(c.datagrams[i].data(), c.datagrams[i].size()), c.answers[i]) << c.what << " #" << i;
  }
}

// The length counts the type byte too: two data bytes give 03 00, and the frame is 3 + 3 = 6 bytes
// long.
TEST(BuildDebugFrame, Layout) {
  const std::uint8_t data[] = {0xAA, 0xBB};
  std::uint8_t out[8] = {};
  ASSERT_EQ(BuildDebugFrame(out, debug_frame::kToPbx, 2, data), 6u);
  EXPECT_EQ(test::Hex(Bytes(out, out + 6)), "55 03 00 77 AA BB");
}

// --- On loopback ---------------------------------------------------------

class DebugPortTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which is read back here for the clients to connect
  // to.
  DebugPortTest() {
    EXPECT_EQ(debug.Start(0, false), 0);
    port = debug.listeningPort();
  }
  test::TestClient& Connect(int receiveBuffer = 0) {
    test::TestClient& c = clients.emplace_back();
    EXPECT_TRUE(c.Connect(port, "127.0.0.1", 0, receiveBuffer));
    loop.RunPending();
    return c;
  }
  // Several passes, so that work which one pass leaves for the next still gets its turn before the
  // test looks.
  void Pump() {
    for (int i = 0; i < 5; ++i) loop.RunPending();
  }

  platform::SimEventLoop loop;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> injected;
  // Declared after the loop and the list it uses, so that it is destroyed before them.
  DebugListener debug{loop, [this](std::uint16_t a, std::uint16_t b) { injected.push_back({a, b}); }};
  std::uint16_t port = 0;
  // A deque, because tests keep references to earlier clients while connecting more. Adding at its
  // end leaves existing elements in place, where a growing vector would move them.
  std::deque<test::TestClient> clients;
};

TEST_F(DebugPortTest, ListensOnTheLoopbackAddressOnlyByDefault) {
  std::string address;
  std::uint16_t p = 0;
  ASSERT_TRUE(debug.GetSockName(address, p));
  EXPECT_EQ(address, "127.0.0.1");

  DebugListener open(loop, [](std::uint16_t, std::uint16_t) {});
  ASSERT_EQ(open.Start(0, true), 0);
  ASSERT_TRUE(open.GetSockName(address, p));
  EXPECT_EQ(address, "0.0.0.0");
}

TEST_F(DebugPortTest, AClientInjectsAPairAndFollowsTheTrace) {
  EXPECT_FALSE(debug.connected());
  test::TestClient& c = Connect();
  EXPECT_TRUE(debug.connected());
  c.Send({0x55, 0x05, 0x00, 0x01, 0x34, 0x12, 0x78, 0x56});
  Pump();
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0], (std::pair<std::uint16_t, std::uint16_t>{0x1234, 0x5678}));

  const std::uint8_t rx[] = {0x10, 0x20, 0x30};
  // The frame type carries the direction: 0x72 for bytes from the PBX, 0x77 for bytes to it.
  debug.SendDebugFrame(debug_frame::kFromPbx, sizeof rx, rx);
  const std::uint8_t ack = 0xFF;
  debug.SendDebugFrame(debug_frame::kToPbx, 1, &ack);
  Pump();
  c.Poll();
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0], (test::Frame{0x72, {0x10, 0x20, 0x30}}));
  EXPECT_EQ(c.frames[1], (test::Frame{0x77, {0xFF}}));

  c.Close();
  Pump();
  EXPECT_FALSE(debug.connected());
  debug.SendDebugFrame(debug_frame::kToPbx, 1, &ack);  // nobody to send to: nothing happens
}

TEST_F(DebugPortTest, ALaterClientTakesOverWithAFreshParser) {
  test::TestClient& first = Connect();
  first.Send({0x55, 0x05, 0x00, 0x01, 0x34});  // half a frame
  Pump();
  EXPECT_EQ(debug.parser().state(), DebugFrameParser::kBody);
  test::TestClient& second = Connect();
  Pump();
  EXPECT_TRUE(first.Closed());
  EXPECT_TRUE(debug.connected());
  // The rest of the first client's frame would complete it, were the state
  // carried over; the second client's bytes stand on their own.
  second.Send({0x12, 0x78, 0x56, 0x55, 0x05, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00});
  Pump();
  // With the old state kept, 12 78 56 would have completed the first client's frame and injected
  // (0x1234, 0x5678) ahead of (1, 2), making two pairs.
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0], (std::pair<std::uint16_t, std::uint16_t>{1, 2}));
  const std::uint8_t b = 0x01;
  debug.SendDebugFrame(debug_frame::kFromPbx, 1, &b);
  Pump();
  second.Poll();
  // The first client is polled as well, so that a frame sent to both would show up.
  first.Poll();
  EXPECT_EQ(second.frames.size(), 1u);
  EXPECT_TRUE(first.frames.empty());
}

TEST_F(DebugPortTest, ASlowClientGetsWholeFramesOnlyAndNeverBlocksTheSender) {
  // A small receive buffer, so that the path to the client fills early. The loop below neither
  // polls the client nor runs the event loop between sends.
  test::TestClient& c = Connect(4096);
  std::vector<std::uint8_t> data(debug_frame::kMaxTraceData);
  int sent = 0;
  // Far more than the socket buffers and the send buffer hold while the
  // client reads nothing.
  for (int i = 0; i < 5000; ++i) {
    // Each byte is one more than the byte before it, modulo 256, and the first one changes with
    // every frame. That lets the reader check a frame without knowing which of the sent ones it
    // is.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(i + k);
    debug.SendDebugFrame(debug_frame::kFromPbx, static_cast<std::uint16_t>(data.size()), data.data());
    ++sent;
  }
  // Larger than a frame may be: not sent at all.
  std::vector<std::uint8_t> tooLong(debug_frame::kMaxTraceData + 1, 0x42);
  debug.SendDebugFrame(debug_frame::kFromPbx, static_cast<std::uint16_t>(tooLong.size()), tooLong.data());
  // Now the client reads until nothing more comes.
  for (int idle = 0; idle < 50;) {
    const std::size_t before = c.bytesRead;
    loop.RunPending();
    c.Poll();
    // Any new byte starts the count again, so the loop ends only after 50 rounds in a row without
    // data. One quiet round may just mean that more is still on its way.
    idle = c.bytesRead == before ? idle + 1 : 0;
  }
  EXPECT_FALSE(c.midFrame());
  EXPECT_GT(c.frames.size(), 0u);
  EXPECT_LT(c.frames.size(), static_cast<std::size_t>(sent));  // some were dropped, none cut
  for (const test::Frame& f : c.frames) {
    ASSERT_EQ(f.payload.size(), debug_frame::kMaxTraceData);
    // Each frame is one whole record: its bytes follow from its first one.
    for (std::size_t k = 1; k < f.payload.size(); ++k)
      ASSERT_EQ(f.payload[k], static_cast<std::uint8_t>(f.payload[0] + k));
  }
  // Four bytes of start, length and type go with each payload. An exact match means that no byte
  // arrived outside a whole frame, such as the beginning of one that was then dropped.
  EXPECT_EQ(c.bytesRead, c.frames.size() * (4 + debug_frame::kMaxTraceData));
}

// A datagram from the test's own UDP socket, and what came back to it.
class LocatorTest : public ::testing::Test {
 protected:
  LocatorTest() {
    EXPECT_EQ(locator.Start(0), 0);
    // Non-blocking, so that Answers() can read until the socket is empty instead of waiting for a
    // datagram that never comes.
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ~LocatorTest() override { ::close(fd); }
  // Sends to the locator's own port and runs the loop before returning, so any answer is already
  // waiting when Answers() is called.
  void SendDatagram(const Bytes& b) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(locator.boundPort());
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < 5; ++i) loop.RunPending();
  }
  // Takes everything received so far, one entry per datagram, and leaves the socket empty. A later
  // call therefore sees only the answers to what was sent in between.
  std::vector<Bytes> Answers() {
    std::vector<Bytes> out;
    for (;;) {
      std::uint8_t buf[64];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0) break;
      out.emplace_back(buf, buf + n);
    }
    return out;
  }

  platform::SimEventLoop loop;
  LocatorSocket locator{loop};
  int fd = -1;
};

TEST_F(LocatorTest, AnswersTheRequestToItsSender) {
  SendDatagram({0x55, 0x01, 0x00, 0x75});
  const std::vector<Bytes> answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(test::Hex(answers[0]), "55 01 00 75");
}

TEST_F(LocatorTest, OthersGetNoAnswer) {
  for (const Bytes& b : {Bytes{0x55, 0x02, 0x00, 0x75, 0x00}, Bytes{0x55, 0x01, 0x00, 0x76}}) {
    SendDatagram(b);
    EXPECT_TRUE(Answers().empty()) << test::Hex(b);
  }
}

TEST_F(LocatorTest, ADatagramIsAnsweredOnceHoweverManyRequestsItHolds) {
  // Fifty requests in 200 bytes, as a forged sender would send them to make
  // the server answer someone else fifty-fold.
  Bytes fifty;
  for (int i = 0; i < 50; ++i) fifty.insert(fifty.end(), {0x55, 0x01, 0x00, 0x75});
  SendDatagram(fifty);
  EXPECT_EQ(Answers().size(), 1u);
  // The parser's state still carries over: a request split over two
  // datagrams is answered once, after the second.
  SendDatagram({0x55, 0x01});
  EXPECT_TRUE(Answers().empty());
  // The first two bytes finish the split request and the other four are a whole one. Two requests
  // end in this datagram, yet a single answer goes out.
  SendDatagram({0x00, 0x75, 0x55, 0x01, 0x00, 0x75});
  EXPECT_EQ(Answers().size(), 1u);
}

TEST_F(LocatorTest, ALongDatagramIsReadUpTo200Bytes) {
  Bytes b(300, 0x00);
  // This request ends at index 199, so it is complete only if all of the first 200 bytes are read.
  // The zeros before it are skipped as noise.
  b[196] = 0x55, b[197] = 0x01, b[198] = 0x00, b[199] = 0x75;  // the last four read
  b[200] = 0x55, b[201] = 0x01, b[202] = 0x00, b[203] = 0x75;  // beyond what is read
  SendDatagram(b);
  EXPECT_EQ(Answers().size(), 1u);
}

}  // namespace
}  // namespace vorn
