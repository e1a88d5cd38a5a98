#include "sim/sim_link.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/sim/wire.h"

namespace vorn::test {
namespace {

using sim::SimLink;
using sim::Tick;

// Keeps the line quiet unless a test wants the keepalive.
sim::SimLinkTiming Quiet() {
  sim::SimLinkTiming t;
  t.keepaliveMs = 0;
  return t;
}

struct Timed {
  Tick at;  // ms after the run started
  Sent sent;
};

class LinkTest : public ::testing::Test {
 protected:
  // Just before the tick count wraps, so every time-out is taken across it.
  static constexpr Tick kStart = 0xFFFFF000u;

  LinkTest() { Make(Quiet()); }

  void Make(const sim::SimLinkTiming& timing) {
    link_ = std::make_unique<SimLink>(out, now, timing);
    link_->SetReceiver(&rx);
    link_->SetRecord(&rec);
  }

  SimLink& link() { return *link_; }
  void Feed(const Bytes& b) { link_->Feed(b.data(), b.size(), now); }
  void FeedByte(std::uint8_t b) { Feed(Bytes{b}); }
  bool Queue(const Bytes& payload) { return link_->Queue(payload.data(), payload.size(), now); }
  void Advance(Tick ms) {
    now += ms;
    link_->Poll(now);
  }

  // Runs `ms` of virtual time in 1 ms steps, noting what comes out and when.
  // With `ackFrames` the test plays a server that acknowledges every good frame at once.
  std::vector<Timed> Run(Tick ms, bool ackFrames) {
    std::vector<Timed> seen;
    const Tick begin = now;
    for (Tick i = 0; i < ms; ++i) {
      Advance(1);
      for (const Sent& s : SplitPbxOutput(out.Take())) {
        seen.push_back({now - begin, s});
        if (ackFrames && s.isFrame && s.fcsOk) FeedByte(0xFF);
      }
    }
    return seen;
  }

  static std::vector<Sent> Frames(const std::vector<Sent>& items) {
    std::vector<Sent> f;
    for (const auto& s : items)
      if (s.isFrame) f.push_back(s);
    return f;
  }

  CaptureSink out;
  CaptureRecord rec;
  CaptureReceiver rx;
  Tick now = kStart;

 private:
  std::unique_ptr<SimLink> link_;
};

// ------------------------------------------------------------ receive path

TEST_F(LinkTest, ServerFirstFrameIsAcknowledgedAndHandedUp) {
  Feed({0x7E, 0x02, 0x00, 0x00, 0x00, 0xA8, 0xC5});
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  ASSERT_EQ(rx.frames.size(), 1u);
  EXPECT_EQ(rx.frames[0].seq, 0);
  EXPECT_EQ(rx.frames[0].data, Bytes{0x00});
  EXPECT_EQ(link().Stats().rxFrames, 1u);
  EXPECT_EQ(link().Stats().acksSent, 1u);
}

struct RxCase {
  const char* name;
  Bytes wire;
  Bytes reply;                // what the PBX answers
  std::vector<Bytes> frames;  // data handed up
};

class RxCases : public LinkTest, public ::testing::WithParamInterface<RxCase> {};

TEST_P(RxCases, AnswerAndHandUp) {
  const RxCase& c = GetParam();
  Feed(c.wire);
  EXPECT_EQ(out.Take(), c.reply);
  ASSERT_EQ(rx.frames.size(), c.frames.size());
  for (std::size_t i = 0; i < c.frames.size(); ++i) EXPECT_EQ(rx.frames[i].data, c.frames[i]);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes WithBadLastByte(Bytes b) {
  b.back() ^= 0x40;
  return b;
}

Bytes LongData(std::size_t n) {
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 7);
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Wire, RxCases,
    ::testing::Values(
        RxCase{"ModeCommand", ServerFrame(5, {0x03, 0x12, 0x02}), {0xFF}, {{0x03, 0x12, 0x02}}},
        RxCase{"BadFcs", WithBadLastByte(ServerFrame(1, {0x03, 0x12, 0x02})), {0xFE}, {}},
        RxCase{"StartBytesInsideDataNeedNoStuffing", ServerFrame(2, {0x7E, 0x7E, 0xFF, 0xFE}), {0xFF}, {{0x7E, 0x7E, 0xFF, 0xFE}}},
        RxCase{"GarbageBeforeFrameIsSkipped", Concat({{0x00, 0x11, 0x55, 0x12}, ServerFrame(3, {0x01, 0x05})}), {0xFF}, {{0x01, 0x05}}},
        RxCase{"GarbageAfterBadFrameThenResync",
               Concat({WithBadLastByte(ServerFrame(1, {0x01})), {0x42, 0x43}, ServerFrame(2, {0x02, 0x07})}), {0xFE, 0xFF}, {{0x02, 0x07}}},
        RxCase{"TwoFramesInOneRead", Concat({ServerFrame(1, {0x01, 0x01}), ServerFrame(2, {0x01, 0x02})}), {0xFF, 0xFF}, {{0x01, 0x01}, {0x01, 0x02}}},
        RxCase{"LengthZeroIsRejected", Concat({{0x7E, 0x00, 0x00}, ServerFrame(4, {0x06})}), {0xFE, 0xFF}, {{0x06}}},
        // The longest frame the server can queue: a command for a party with 1505 bytes.
        RxCase{"LongestServerFrame", ServerFrame(9, LongData(1508)), {0xFF}, {LongData(1508)}},
        // One byte more is rejected at the length, and its body is skipped up to the next start byte.
        RxCase{"OverlongIsRejectedAtTheLength", Concat({{0x7E, 0xE6, 0x05}, Bytes(40, 0x00), ServerFrame(4, {0x06})}), {0xFE, 0xFF}, {{0x06}}},
        // The server's link probe: a burst of rejections, then a frame with data [0x00].
        RxCase{"LinkProbe", Concat({Bytes(1000, 0xFE), ServerFrame(7, {0x00})}), {0xFF}, {{0x00}}}),
    [](const ::testing::TestParamInfo<RxCase>& info) { return std::string(info.param.name); });

TEST_F(LinkTest, FrameSplitIntoSingleBytesWithPauses) {
  const Bytes wire = ServerFrame(8, {0x03, 0x12, 0x03});
  for (std::size_t i = 0; i < wire.size(); ++i) {
    EXPECT_TRUE(out.Peek().empty()) << "answered before the last byte, at " << i;
    now += 1000;  // a full second between bytes is still inside the frame
    FeedByte(wire[i]);
  }
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  ASSERT_EQ(rx.frames.size(), 1u);
  EXPECT_EQ(rx.frames[0].seq, 8);
}

TEST_F(LinkTest, StalledFrameIsDroppedAndTheRestParsedAsIdle) {
  const Bytes wire = ServerFrame(1, {0x03, 0x12, 0x02});
  Feed(Bytes(wire.begin(), wire.begin() + 4));
  now += 1001;
  Feed(Bytes(wire.begin() + 4, wire.end()));
  EXPECT_TRUE(out.Take().empty());  // no answer of any kind
  EXPECT_TRUE(rx.frames.empty());
  EXPECT_EQ(link().Stats().rxTimeouts, 1u);
  // The next frame is fine.
  Feed(ServerFrame(2, {0x01, 0x03}));
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  ASSERT_EQ(rx.frames.size(), 1u);
}

TEST_F(LinkTest, PollTimesOutAStalledFrameWithoutFurtherBytes) {
  Feed({0x7E, 0x04, 0x00, 0x01});
  EXPECT_EQ(link().NextDeadline(now), 1000u);  // capped; the stall limit is 1001 away
  Advance(1000);
  EXPECT_EQ(link().Stats().rxTimeouts, 0u);
  EXPECT_EQ(link().NextDeadline(now), 1u);
  Advance(1);
  EXPECT_EQ(link().Stats().rxTimeouts, 1u);
  EXPECT_EQ(rec.With("\"ev\":\"timeout\"").size(), 1u);
}

// ------------------------------------------------------------ transmit path

TEST_F(LinkTest, WorkedPbxFrame) {
  link().SetHeaderByte(5, now);
  ASSERT_TRUE(Queue({0x12}));
  EXPECT_EQ(out.Take(), (Bytes{0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB}));
}

TEST_F(LinkTest, RetransmitsEverySecondUntilAcknowledged) {
  ASSERT_TRUE(Queue({0x0E, 0x01}));
  const Bytes first = out.Take();
  EXPECT_EQ(first, PbxFrame(17, {0x0E, 0x01}));
  EXPECT_EQ(link().NextDeadline(now), 1000u);
  Advance(999);
  EXPECT_TRUE(out.Take().empty());
  Advance(1);
  EXPECT_EQ(out.Take(), first);  // same bytes again
  Advance(1000);
  EXPECT_EQ(out.Take(), first);
  FeedByte(0xFF);
  EXPECT_FALSE(link().InFlight());
  EXPECT_TRUE(Run(10000, false).empty());
  EXPECT_EQ(link().Stats().txFrames, 1u);
  EXPECT_EQ(link().Stats().txRetries, 2u);
  EXPECT_EQ(link().Stats().txAcked, 1u);
}

TEST_F(LinkTest, GivesUpAfterFiveTriesAndGoesOnWithTheQueue) {
  ASSERT_TRUE(Queue({0x0E, 0x01}));
  ASSERT_TRUE(Queue({0x0E, 0x02}));
  ASSERT_EQ(Frames(SplitPbxOutput(out.Take())).size(), 1u);  // the first try
  std::vector<Tick> retries;
  Tick secondAt = 0;
  for (const Timed& t : Run(5500, false)) {
    ASSERT_TRUE(t.sent.isFrame);
    if (t.sent.payload == Bytes{0x0E, 0x01})
      retries.push_back(t.at);
    else if (secondAt == 0)
      secondAt = t.at;
  }
  EXPECT_EQ(retries, (std::vector<Tick>{1000, 2000, 3000, 4000}));
  EXPECT_EQ(secondAt, 5000u);
  EXPECT_EQ(link().Stats().txGivenUp, 1u);
  EXPECT_EQ(rec.With("\"ev\":\"give-up\"").size(), 1u);
}

TEST_F(LinkTest, OneFrameInFlightAtATime) {
  ASSERT_TRUE(Queue({0x0E, 0x01}));
  ASSERT_TRUE(Queue({0x0E, 0x02}));
  EXPECT_EQ(out.Take(), PbxFrame(17, {0x0E, 0x01}));
  Advance(500);
  EXPECT_TRUE(out.Take().empty());
  FeedByte(0xFF);
  EXPECT_EQ(out.Take(), PbxFrame(17, {0x0E, 0x02}));
  // An acknowledgement with nothing waiting changes nothing.
  FeedByte(0xFF);
  FeedByte(0xFF);
  EXPECT_EQ(link().Stats().strayAcks, 1u);
  EXPECT_TRUE(out.Take().empty());
}

TEST_F(LinkTest, RejectionResendsOnceEvenForABurst) {
  ASSERT_TRUE(Queue({0x0E, 0x01}));
  const Bytes frame = out.Take();
  // Too soon after sending: the server cannot have judged this copy yet.
  Advance(20);
  FeedByte(0xFE);
  EXPECT_TRUE(out.Take().empty());
  Advance(200);
  FeedByte(0xFE);
  EXPECT_EQ(out.Take(), frame);
  Advance(200);
  Feed(Bytes(1000, 0xFE));  // the server's probe burst
  EXPECT_EQ(out.Take(), frame);
  Advance(200);
  FeedByte(0xFF);
  EXPECT_FALSE(link().InFlight());
  EXPECT_EQ(link().Stats().txRetries, 2u);
  // A rejection with nothing in flight sends nothing.
  Feed(Bytes(1000, 0xFE));
  EXPECT_TRUE(out.Take().empty());
}

TEST_F(LinkTest, QueueIsBounded) {
  ASSERT_TRUE(Queue({0x0E, 0x00}));  // goes into flight
  for (std::size_t i = 0; i < SimLink::kQueueSize; ++i) ASSERT_TRUE(Queue({0x0E, static_cast<std::uint8_t>(i)})) << i;
  EXPECT_FALSE(Queue({0x0E, 0xFF}));
  EXPECT_EQ(link().Stats().txQueueFull, 1u);
  EXPECT_FALSE(Queue(Bytes(SimLink::kMaxPayload + 1, 0x02)));
  EXPECT_FALSE(Queue(Bytes{}));
  // Everything queued leaves in order as the acknowledgements come.
  out.Take();
  for (std::size_t i = 0; i < SimLink::kQueueSize; ++i) {
    FeedByte(0xFF);
    const auto f = Frames(SplitPbxOutput(out.Take()));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].payload[1], i);
  }
}

// ------------------------------------------------------------ keepalive

TEST_F(LinkTest, KeepaliveWhileIdleAtLeastEveryHalfSecond) {
  sim::SimLinkTiming timing;  // the defaults: keepalive on
  Make(timing);
  const auto seen = Run(10000, true);
  ASSERT_FALSE(seen.empty());
  Tick last = 0;
  for (const Timed& t : seen) {
    ASSERT_TRUE(t.sent.isFrame);
    EXPECT_TRUE(t.sent.fcsOk);
    EXPECT_EQ(t.sent.header, 17);
    ASSERT_EQ(t.sent.payload.size(), 18u);
    EXPECT_EQ(t.sent.payload[0], 27);
    EXPECT_LE(t.at - last, 500u);
    last = t.at;
  }
  EXPECT_GE(10000 - last, 0u);
  EXPECT_LE(10000 - last, 500u);
  EXPECT_GE(seen.size(), 20u);
}

TEST_F(LinkTest, KeepaliveWaitsBehindTheFrameInFlightAndRealTraffic) {
  sim::SimLinkTiming timing;
  Make(timing);
  ASSERT_TRUE(Queue({0x0E, 0x01}));
  out.Take();
  // Unanswered: only the frame itself goes out again, no keepalive beside it.
  for (const Timed& t : Run(3500, false)) EXPECT_EQ(t.sent.payload, (Bytes{0x0E, 0x01}));
  FeedByte(0xFF);
  // Acknowledged at 3500; its last transmission was at 3000, so the keepalive is due at once.
  Advance(0);
  const auto f = Frames(SplitPbxOutput(out.Take()));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].payload[0], 27);
}

TEST_F(LinkTest, KeepaliveFollowsTheHeaderByteAndCanBeSwitchedOff) {
  sim::SimLinkTiming timing;
  Make(timing);
  link().SetHeaderByte(42, now);
  auto seen = Run(450, true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sent.header, 42);
  EXPECT_EQ(seen[0].at, 400u);
  link().SetKeepalive(0, now);
  EXPECT_TRUE(Run(5000, true).empty());
}

// ------------------------------------------------------------ faults

TEST_F(LinkTest, SilentSendsNothingAcknowledgesNothingAndComesBack) {
  sim::SimLinkTiming timing;
  Make(timing);
  ASSERT_TRUE(Queue({0x0E, 0x01}));
  const Bytes frame = out.Take();
  link().SetSilent(true, now);
  Feed(ServerFrame(1, {0x03, 0x12, 0x02}));
  Feed(Bytes{0xFF});  // not heard either
  EXPECT_TRUE(Run(5000, false).empty());
  EXPECT_TRUE(rx.frames.empty());
  EXPECT_TRUE(link().InFlight());
  EXPECT_EQ(link().Stats().rxDiscarded, 10u);  // a 9-byte frame and the 0xFF
  // Plugged back in: the frame in flight goes out at once, with its tries renewed.
  link().SetSilent(false, now);
  EXPECT_EQ(out.Take(), frame);
  Feed(ServerFrame(2, {0x03, 0x12, 0x02}));
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  EXPECT_EQ(rx.frames.size(), 1u);
}

TEST_F(LinkTest, SilenceLosesHalfReceivedAndHalfSentFrames) {
  const Bytes wire = ServerFrame(1, {0x03, 0x12, 0x02});
  Feed(Bytes(wire.begin(), wire.begin() + 3));
  link().SetSilent(true, now);
  link().SetSilent(false, now);
  Feed(Bytes(wire.begin() + 3, wire.end()));
  EXPECT_TRUE(rx.frames.empty());
  EXPECT_TRUE(out.Take().empty());

  // A stalled frame cut by silence is sent whole when the line comes back.
  link().StallNext(5000, 3, now);
  ASSERT_TRUE(Queue({0x0E, 0x05}));
  EXPECT_EQ(out.Take().size(), 3u);
  link().SetSilent(true, now);
  Advance(6000);
  EXPECT_TRUE(out.Take().empty());
  link().SetSilent(false, now);
  EXPECT_EQ(out.Take(), PbxFrame(17, {0x0E, 0x05}));
}

TEST_F(LinkTest, RejectNextFrames) {
  link().RejectNext(2, now);
  Feed(ServerFrame(1, {0x01, 0x01}));
  Feed(ServerFrame(1, {0x01, 0x01}));  // the server sends it again
  Feed(ServerFrame(1, {0x01, 0x01}));
  EXPECT_EQ(out.Take(), (Bytes{0xFE, 0xFE, 0xFF}));
  ASSERT_EQ(rx.frames.size(), 1u);
  EXPECT_EQ(link().Stats().rxRejected, 2u);
  EXPECT_EQ(link().RejectPending(), 0u);
}

TEST_F(LinkTest, NoAckStillHandsFramesUp) {
  link().SetNoAck(true, now);
  Feed(ServerFrame(1, {0x01, 0x01}));
  Feed(WithBadLastByte(ServerFrame(2, {0x01, 0x02})));
  EXPECT_TRUE(out.Take().empty());
  EXPECT_EQ(rx.frames.size(), 1u);
  link().SetNoAck(false, now);
  Feed(ServerFrame(3, {0x01, 0x03}));
  EXPECT_EQ(out.Take(), Bytes{0xFF});
}

// A late acknowledgement is due at its time on a quiet line too: the
// program's wait for input ends then, not when the server sends again.
TEST_F(LinkTest, DelayedAcknowledgementsAreDueOnAnIdleLine) {
  link().SetAckDelay(100, now);
  Feed(ServerFrame(1, {0x01, 0x01}));
  Advance(40);
  Feed(ServerFrame(2, {0x01, 0x02}));
  EXPECT_TRUE(out.Take().empty());
  EXPECT_EQ(rx.frames.size(), 2u);  // acted on at once
  EXPECT_EQ(link().NextDeadline(now), 60u);
  Advance(60);
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  EXPECT_EQ(link().NextDeadline(now), 40u);
  Advance(40);
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  EXPECT_EQ(link().NextDeadline(now), SimLink::kMaxWaitMs);
}

TEST_F(LinkTest, CorruptFcsOnceThenGoodOnRetry) {
  link().CorruptNextFcs(1, now);
  ASSERT_TRUE(Queue({0x0E, 0x01}));
  auto sent = SplitPbxOutput(out.Take());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].fcsOk);
  EXPECT_EQ(sent[0].payload, (Bytes{0x0E, 0x01}));
  Advance(150);
  FeedByte(0xFE);  // what the server answers
  sent = SplitPbxOutput(out.Take());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].fcsOk);
}

TEST_F(LinkTest, OverlongIsAnnouncedOnceBetweenFrames) {
  ASSERT_TRUE(Queue({0x0E, 0x01}));
  out.Take();
  EXPECT_FALSE(link().SendOverlong(1505, now));
  ASSERT_TRUE(link().SendOverlong(1506, now));
  EXPECT_TRUE(out.Take().empty());  // waits for the frame in flight
  FeedByte(0xFF);
  const Bytes o = out.Take();
  ASSERT_EQ(o.size(), 4u + 1506u);
  EXPECT_EQ(Bytes(o.begin(), o.begin() + 4), (Bytes{0x7E, 17, 0xE2, 0x05}));
  EXPECT_EQ(Bytes(o.begin() + 4, o.end()), Bytes(1506, 0x00));
  FeedByte(0xFE);  // the server's answer to it: nothing to resend
  EXPECT_TRUE(Run(5000, false).empty());
  ASSERT_TRUE(Queue({0x0E, 0x02}));
  EXPECT_EQ(out.Take(), PbxFrame(17, {0x0E, 0x02}));
}

TEST_F(LinkTest, StallInsideAFrame) {
  link().StallNext(1500, 0, now);
  ASSERT_TRUE(Queue({0x0E, 0x01, 0x02, 0x03}));
  const Bytes whole = PbxFrame(17, {0x0E, 0x01, 0x02, 0x03});
  Bytes got = out.Take();
  ASSERT_EQ(got.size(), whole.size() / 2);
  // A frame from the server meanwhile is acknowledged only after our frame's end.
  Advance(700);
  Feed(ServerFrame(1, {0x01, 0x01}));
  EXPECT_EQ(rx.frames.size(), 1u);
  FeedByte(0xFF);  // cannot be for a frame still half sent
  EXPECT_TRUE(out.Take().empty());
  Advance(799);
  EXPECT_TRUE(out.Take().empty());
  Advance(1);
  const Bytes rest = out.Take();
  got.insert(got.end(), rest.begin(), rest.end());
  Bytes expected = whole;
  expected.push_back(0xFF);  // the deferred acknowledgement
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(link().InFlight());
  // The acknowledgement time-out runs from the end of the frame.
  Advance(999);
  EXPECT_TRUE(out.Take().empty());
  Advance(1);
  EXPECT_EQ(out.Take(), whole);
}

TEST_F(LinkTest, ClearEndsEveryFault) {
  link().SetSilent(true, now);
  link().SetNoAck(true, now);
  link().RejectNext(3, now);
  link().CorruptNextFcs(2, now);
  link().StallNext(100, 0, now);
  link().ClearFaults(now);
  Feed(ServerFrame(1, {0x01}));
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  ASSERT_TRUE(Queue({0x0E}));
  auto sent = SplitPbxOutput(out.Take());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].complete);
  EXPECT_TRUE(sent[0].fcsOk);
}

TEST_F(LinkTest, RawBytesGoOutOnlyBetweenFrames) {
  const std::uint8_t raw[] = {0xFF, 0x00};
  EXPECT_TRUE(link().SendRaw(raw, 2, now));
  EXPECT_EQ(out.Take(), (Bytes{0xFF, 0x00}));
  link().StallNext(100, 2, now);
  ASSERT_TRUE(Queue({0x0E}));
  out.Take();
  EXPECT_FALSE(link().SendRaw(raw, 2, now));
  link().SetSilent(true, now);
  EXPECT_FALSE(link().SendRaw(raw, 2, now));
}

// ------------------------------------------------------------ record

TEST_F(LinkTest, RecordFormat) {
  now = 1234;
  Make(Quiet());
  Feed(ServerFrame(5, {0x03, 0x12, 0x02}));
  Feed(WithBadLastByte(ServerFrame(6, {0x01})));
  now += 10;
  Queue({0x12});
  now += 5;
  FeedByte(0xFF);
  Feed(Bytes(3, 0xFE));
  Feed({0x01, 0x02});
  link().SetSilent(true, now);
  FeedByte(0x00);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           R"({"t":1234,"dir":"rx","ev":"frame","seq":5,"data":"031202"})",
                           R"({"t":1234,"dir":"tx","ev":"ack"})",
                           R"({"t":1234,"dir":"rx","ev":"bad-fcs","seq":6,"data":"01","fcs":"f1c0"})",
                           R"({"t":1234,"dir":"tx","ev":"nak"})",
                           R"({"t":1244,"dir":"tx","ev":"frame","hdr":17,"data":"12","try":1})",
                           R"({"t":1249,"dir":"rx","ev":"ack","type":18,"tries":1})",
                           R"({"t":1249,"dir":"rx","ev":"nak","n":3})",
                           R"({"t":1249,"dir":"rx","ev":"garbage","n":2})",
                           R"({"t":1249,"dir":"ctl","ev":"silent","on":true})",
                           R"({"t":1249,"dir":"rx","ev":"discarded","n":1})",
                       }));
}

}  // namespace
}  // namespace vorn::test
