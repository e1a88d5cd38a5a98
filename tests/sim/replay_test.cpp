// The replay of a capture, on virtual time: the plan taken from a capture,
// the PBX's side played by order and by time, each attempt of the server's
// frames answered as the capture answered it, and the first difference
// reported with both sides.
#include <gtest/gtest.h>

#include <time.h>

#include "sim/replay.h"
#include "tests/sim/wire.h"

namespace vorn::test {
namespace {

using capture::Direction;
using capture::Event;
using capture::Kind;
using capture::LinkPacket;
using sim::ReplayOptions;
using sim::ReplayPlan;
using sim::Replayer;

class Sink : public sim::ByteSink {
 public:
  void Write(const std::uint8_t* b, std::size_t n) override { out.insert(out.end(), b, b + n); }
  Bytes Take() { return std::exchange(out, {}); }
  Bytes out;
};

LinkPacket P(std::int64_t ms, Direction d, Kind k, Bytes bytes, Event e = Event::kNone, std::uint8_t flags = 0) {
  LinkPacket p;
  p.timeUs = 1'700'000'000'000'000 + ms * 1000;
  p.direction = d;
  p.kind = k;
  p.event = e;
  p.flags = flags;
  p.bytes = std::move(bytes);
  return p;
}
LinkPacket Server(std::int64_t ms, const Bytes& frame) { return P(ms, Direction::kToPbx, Kind::kFrame, frame); }
LinkPacket Pbx(std::int64_t ms, const Bytes& frame) { return P(ms, Direction::kFromPbx, Kind::kFrame, frame); }
LinkPacket PbxAck(std::int64_t ms, std::uint8_t b) { return P(ms, Direction::kFromPbx, Kind::kAck, {b}); }
LinkPacket Ev(std::int64_t ms, Event e, Bytes data = {}) { return P(ms, Direction::kLink, Kind::kEvent, data, e); }

const Bytes kA = ServerFrame(0, {0x03, 0x12, 0x02});
const Bytes kB = ServerFrame(1, {0x03, 0x08, 0x8A});
const Bytes kC = ServerFrame(2, {0x03, 0x16});
const Bytes kX = PbxFrame(0x11, {0x12});
const Bytes kY = PbxFrame(0x11, {0x09, 0x8A, 0x00});
const std::uint8_t kReopened = capture::port_state::kClosedFirst | capture::port_state::kOpenNow;

// The server asks (A), the PBX answers and reports in (X); the server asks
// again (B), the PBX misses the first attempt and answers the second, then
// the table (Y) after a reopen; one more frame (C) the PBX never
// acknowledged; then the shutdown and the server's farewell.
std::vector<LinkPacket> Capture() {
  return {Ev(0, Event::kPortOpened, {capture::port_state::kOpenNow}),
          Server(5, kA),
          PbxAck(6, 0xFF),
          Pbx(100, kX),
          P(101, Direction::kToPbx, Kind::kAck, {0xFF}),
          Server(110, kB),
          Server(310, kB),
          PbxAck(311, 0xFF),
          Ev(400, Event::kPortOpened, {kReopened}),
          Pbx(500, kY),
          Server(600, kC),
          Ev(900, Event::kShutdown),
          Server(901, ServerFrame(3, {0x03, 0x12, 0x03}))};
}

ReplayPlan Plan(std::vector<LinkPacket> packets) {
  ReplayPlan plan;
  std::string error;
  EXPECT_TRUE(sim::MakeReplayPlan(std::move(packets), plan, error)) << error;
  return plan;
}

TEST(ReplayPlan, LogicalFramesWithTheirAnswersAndStepsWithWhatTheyWaitFor) {
  const ReplayPlan plan = Plan(Capture());
  ASSERT_EQ(plan.frames.size(), 3u) << "retransmissions are attempts; the farewell is left out";
  EXPECT_EQ(plan.frames[0].answers, (std::vector<Bytes>{{0xFF}}));
  EXPECT_EQ(plan.frames[1].answers, (std::vector<Bytes>{{}, {0xFF}}));
  EXPECT_EQ(plan.frames[2].answers, (std::vector<Bytes>{{}}));
  EXPECT_TRUE(plan.endsWithShutdown);
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.steps[0].bytes, kX);
  EXPECT_EQ((std::vector<std::size_t>{plan.steps[0].frames, plan.steps[0].attempts, plan.steps[0].closes}),
            (std::vector<std::size_t>{1, 1, 0}));
  EXPECT_EQ((std::vector<std::size_t>{plan.steps[1].frames, plan.steps[1].attempts, plan.steps[1].closes}),
            (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(plan.steps[1].atUs, 500000);
}

TEST(ReplayPlan, FramesFromTheDebugTraceCannotBeReplayed) {
  for (Direction d : {Direction::kFromPbx, Direction::kToPbx}) {
    ReplayPlan plan;
    std::string error;
    EXPECT_FALSE(sim::MakeReplayPlan({P(0, d, Kind::kFrame, {0x12}, Event::kNone, capture::flag::kBodyOnly)}, plan,
                                     error));
    EXPECT_NE(error.find("debug trace"), std::string::npos) << error;
  }
}

struct Replay {
  explicit Replay(ReplayOptions o, std::vector<LinkPacket> packets = Capture(), Replayer::WallClock wall = nullptr)
      : replayer(Plan(std::move(packets)), o, sink, std::move(wall)) {
    replayer.Start(now);
  }
  void Server(const Bytes& frame) { replayer.Feed(frame.data(), frame.size(), now); }
  void At(sim::Tick ms) {
    now = 1000 + ms;
    replayer.Poll(now);
  }
  Sink sink;
  sim::Tick now = 1000;
  Replayer replayer;
};

TEST(Replayer, ByOrderEachStepFollowsTheAttemptItWaitsForAndEachAttemptIsAnsweredAsCaptured) {
  ReplayOptions o;
  o.byOrder = true;
  o.expect = true;
  Replay r(o);
  EXPECT_TRUE(r.sink.Take().empty()) << "the PBX waits for the server";
  r.Server(kA);
  Bytes want = {0xFF};
  want.insert(want.end(), kX.begin(), kX.end());
  EXPECT_EQ(r.sink.Take(), want);
  r.Server(kB);
  EXPECT_TRUE(r.sink.Take().empty()) << "the capture's PBX missed the first attempt";
  r.At(200);
  r.Server(kB);
  EXPECT_EQ(r.sink.Take(), Bytes{0xFF}) << "and the table waits for the server's reopen";
  r.replayer.PortClosed(1, r.now);
  r.At(201);
  EXPECT_EQ(r.sink.Take(), kY);
  EXPECT_FALSE(r.replayer.done());
  r.Server(kC);
  EXPECT_TRUE(r.sink.Take().empty());
  EXPECT_TRUE(r.replayer.done());
  EXPECT_FALSE(r.replayer.differs());
  EXPECT_EQ(r.replayer.report(), "the server said the same: 3 frames, 2 from the PBX played, up to the capture's shutdown\n");
  // What went over the line is a capture that replays to the same plan.
  const ReplayPlan again = Plan(r.replayer.recording());
  ASSERT_EQ(again.frames.size(), 3u);
  EXPECT_EQ(again.frames[1].answers, (std::vector<Bytes>{{}, {0xFF}}));
  EXPECT_EQ(again.steps.size(), 2u);
}

TEST(Replayer, AtTheRecordedTimesAStepWaitsForItsTime) {
  ReplayOptions o;
  o.expect = true;
  Replay r(o);
  r.Server(kA);
  EXPECT_EQ(r.sink.Take(), Bytes{0xFF});
  r.At(99);
  EXPECT_TRUE(r.sink.Take().empty());
  r.At(100);
  EXPECT_EQ(r.sink.Take(), kX);
}

TEST(Replayer, TheFirstDifferenceIsReportedWithBothSidesAndWhatCameBefore) {
  ReplayOptions o;
  o.byOrder = true;
  o.expect = true;
  Replay r(o);
  r.Server(kA);
  r.At(50);
  const Bytes other = ServerFrame(1, {0x03, 0x08, 0x83});
  r.Server(other);
  ASSERT_TRUE(r.replayer.done());
  ASSERT_TRUE(r.replayer.differs());
  const std::string& report = r.replayer.report();
  EXPECT_NE(report.find("the server's frame 2 of 3 differs, 0.050 s into the replay (in the capture 0.110 s, packet 6)"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  capture: " + sim::HexLine(kB) + "\n  server:  " + sim::HexLine(other) + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("                     ^^ ^^ ^^"), std::string::npos) << report;
  EXPECT_NE(report.find("0.100 s  PBX to server  frame  " + sim::HexLine(kX)), std::string::npos) << report;
}

// Without --expect (an update), a frame that differs takes the capture's
// frame's place: answered as that one was, the PBX's side keeps its order.
TEST(Replayer, WithoutExpectingADifferentFrameTakesThePlaceOfTheCapturesOne) {
  ReplayOptions o;
  o.byOrder = true;
  Replay r(o);
  const Bytes other = ServerFrame(0, {0x03, 0x12, 0x03});
  r.Server(other);
  EXPECT_TRUE(r.replayer.differs());
  EXPECT_FALSE(r.replayer.done());
  Bytes want = {0xFF};
  want.insert(want.end(), kX.begin(), kX.end());
  EXPECT_EQ(r.sink.Take(), want);
  r.Server(other);  // its retransmission is one
  EXPECT_EQ(r.sink.Take(), Bytes{0xFF});
  EXPECT_NE(r.replayer.report().find("the server's frame 1 of 3 differs"), std::string::npos) << r.replayer.report();
}

TEST(Replayer, AFrameThatNeverComesIsADifferenceAfterItsSlack) {
  ReplayOptions o;
  o.expect = true;
  o.slackMs = 1000;
  Replay r(o);
  r.At(1005);
  EXPECT_FALSE(r.replayer.done());
  r.At(1006);
  ASSERT_TRUE(r.replayer.differs());
  EXPECT_NE(r.replayer.report().find("the server's frame 1 of 3 did not come"), std::string::npos)
      << r.replayer.report();
  EXPECT_NE(r.replayer.report().find("server:  (nothing)"), std::string::npos);
}

// The server writes its own time into the PBX's table 0: it matches the
// capture's write when it carries the time of its arrival.
TEST(Replayer, AClockWriteMustCarryTheTimeItArrivesAt) {
  const auto bcd = [](int v) { return static_cast<std::uint8_t>((v / 10) * 16 + v % 10); };
  const auto clockWrite = [&](std::int64_t epochMs) {
    const time_t secs = static_cast<time_t>(epochMs / 1000);
    tm t{};
    ::localtime_r(&secs, &t);
    return ServerFrame(0, {0x03, 0x09, 0x00, 0x14, bcd(t.tm_sec), bcd(t.tm_min), bcd(t.tm_hour), bcd(t.tm_mday),
                           bcd(t.tm_mon + 1), bcd(t.tm_year - 100), bcd(t.tm_wday + 1)});
  };
  const std::int64_t then = 1'700'000'000'000;
  const std::int64_t now = then + std::int64_t{86'400'000} * 40 + 3'600'000;
  const struct {
    const char* what;
    std::int64_t written;
    bool same;
  } cases[] = {{"the time it is", now, true},
               {"a second behind", now - 1000, true},
               {"ten seconds off", now + 10000, false},
               {"the capture's time", then, false}};
  for (const auto& c : cases) {
    ReplayOptions o;
    o.expect = true;
    Replay r(o, {Server(5, clockWrite(then))}, [now] { return now; });
    r.Server(clockWrite(c.written));
    EXPECT_EQ(r.replayer.differs(), !c.same) << c.what << "\n" << r.replayer.report();
  }
}

}  // namespace
}  // namespace vorn::test
