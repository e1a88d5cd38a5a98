#include <algorithm>

#include "tests/pbx/link_fixture.h"
#include "tests/support/log_capture.h"

namespace vorn::test {
namespace {

class ReceivePathTest : public LinkFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenLink());
    dev->ClearLog();
    dev->written.clear();
  }
  ReceivePath& rx() { return link->rx; }
  // A type-9 message, which reaches the applications as a table reply with its data.
  static Bytes TableAnswer(std::uint8_t header, const Bytes& data) {
    Bytes payload{9};
    payload.insert(payload.end(), data.begin(), data.end());
    return PbxFrame(header, payload);
  }
};

TEST_F(ReceivePathTest, WorkedFrameIsAcknowledgedAndInterpreted) {
  const Bytes frame = {0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB};
  EXPECT_EQ(frame, PbxFrame(5, {0x12}));
  dev->Feed(frame);
  StartSupervision();
  loop.RunFor(50);
  EXPECT_EQ(peer.singles, (Bytes{0xFF}));
  EXPECT_EQ(link->mirror.ownExtension, 5);  // message type 18 takes the header byte
  ASSERT_EQ(events.Broadcasts(23).size(), 1u);
  EXPECT_EQ(dev->Count("open"), 0);
}

TEST_F(ReceivePathTest, ParserCases) {
  const Bytes good = TableAnswer(7, {0x42, 0x7E, 0x01});  // 0x7E inside a payload is plain data
  Bytes badFcs = good;
  badFcs.back() ^= 0x01;
  Bytes overLong = {0x7E, 7, 0xE2, 0x05};  // 1506
  overLong.insert(overLong.end(), 1506, 0x11);
  Bytes maxLen{9};
  maxLen.resize(1505, 0x33);
  Bytes twoFrames = TableAnswer(1, {0x01});
  const Bytes second = TableAnswer(2, {0x02});
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());
  Bytes garbage = {0x00, 0x41, 0x7D, 0x12};
  garbage.insert(garbage.end(), good.begin(), good.end());
  Bytes afterOverLong = overLong;
  afterOverLong.insert(afterOverLong.end(), good.begin(), good.end());

  struct Case {
    const char* name;
    Bytes input;
    int readLimit;
    Bytes singlesSent;
    std::vector<Bytes> delivered;
    int reopens;
  } cases[] = {
      {"good", good, 0, {0xFF}, {{0x42, 0x7E, 0x01}}, 0},
      {"split reads", good, 1, {0xFF}, {{0x42, 0x7E, 0x01}}, 0},
      {"garbage first", garbage, 3, {0xFF}, {{0x42, 0x7E, 0x01}}, 0},
      {"bad fcs", badFcs, 0, {0xFE}, {}, 1},
      {"over-long", overLong, 0, {0xFE}, {}, 1},
      {"over-long then good", afterOverLong, 0, {0xFE, 0xFF}, {{0x42, 0x7E, 0x01}}, 1},
      {"zero length", {0x7E, 7, 0x00, 0x00, 0x09, 0x00, 0x00}, 0, {0xFE}, {}, 1},
      {"longest", PbxFrame(3, maxLen), 0, {0xFF}, {Bytes(maxLen.begin() + 1, maxLen.end())}, 0},
      // One pending acknowledgement byte: the PBX waits for it after each frame.
      {"two frames in one read", twoFrames, 0, {0xFF}, {{0x01}, {0x02}}, 0},
      {"two frames in two reads", twoFrames, 12, {0xFF, 0xFF}, {{0x01}, {0x02}}, 0},
  };
  for (const Case& c : cases) {
    Build();
    SetUp();
    dev->readLimit = c.readLimit;
    dev->Feed(c.input);
    StartSupervision();
    loop.RunFor(c.readLimit ? 2 * c.input.size() * 10 + 50 : 100);
    EXPECT_EQ(peer.singles, c.singlesSent) << c.name;
    EXPECT_EQ(events.tableReplies, c.delivered) << c.name;
    EXPECT_EQ(dev->Count("open"), c.reopens) << c.name;
    events = RecordingEvents();
    events.loop = &loop;
  }
}

TEST_F(ReceivePathTest, GapInsideAFrameDropsItSilently) {
  const Bytes frame = TableAnswer(7, {0x42, 0x43});
  rx().FeedPbxBytes(frame.data(), 4);
  loop.AdvanceClock(1500);
  rx().FeedPbxBytes(frame.data() + 4, frame.size() - 4);
  EXPECT_EQ(link->tx.pendingAck(), 0);
  EXPECT_TRUE(events.tableReplies.empty());
  EXPECT_FALSE(rx().lexer().InFrame());
  // A gap of one second is still inside the frame.
  rx().FeedPbxBytes(frame.data(), 4);
  loop.AdvanceClock(1000);
  rx().FeedPbxBytes(frame.data() + 4, frame.size() - 4);
  EXPECT_EQ(link->tx.pendingAck(), 0xFF);
  EXPECT_EQ(events.tableReplies.size(), 1u);
}

// Acknowledgement bytes are passed to the transmit side always, but count
// as a sign of life only while a frame of ours waits for its answer.
TEST_F(ReceivePathTest, AcknowledgementBytesBetweenFrames) {
  StartSupervision();
  ASSERT_TRUE(loop.RunUntil([&] { return rx().silenceCount() == 3; }, 5000));
  ASSERT_FALSE(link->tx.FrameInFlight());
  const platform::Tick before = rx().lastLinkActivity();
  StopSupervision();
  loop.AdvanceClock(300);
  const Bytes nak = {0xFE}, ack = {0xFF};
  rx().FeedPbxBytes(ack.data(), 1);
  EXPECT_EQ(link->tx.lastLinkReply(), 0xFF);
  EXPECT_EQ(rx().silenceCount(), 3);
  EXPECT_EQ(rx().lastLinkActivity(), before);

  // A frame in flight: its answers are signs of life.
  link->tx.SendPbxKey(1);
  loop.RunFor(2);
  ASSERT_TRUE(link->tx.FrameInFlight());
  rx().FeedPbxBytes(nak.data(), 1);
  EXPECT_EQ(rx().silenceCount(), 3);
  EXPECT_EQ(link->tx.lastLinkReply(), 0xFE);
  EXPECT_NE(rx().lastLinkActivity(), before);
  rx().FeedPbxBytes(ack.data(), 1);
  EXPECT_EQ(rx().silenceCount(), 0);
  EXPECT_EQ(link->tx.lastLinkReply(), 0xFF);
}

// No acknowledgement is ever taken from inside a frame: not from the rest
// of a frame whose header was rejected, nor from the rest of one cut by a
// reopen of the port.
TEST_F(ReceivePathTest, NoAcknowledgementFromInsideAFrame) {
  const Bytes body = {9, 0xFF, 0x11, 0xFF};  // a body that holds 0xFF bytes
  const Bytes frame = PbxFrame(7, body);
  struct Case {
    const char* name;
    // What comes while our frame waits: the rest arrives after a reopen.
    Bytes first;
    Bytes rest;
    bool reopenBetween;
  } cases[] = {
      {"after a rejected header", {0x7E, 7, 0xE2, 0x05, 0x11, 0xFF, 0x22}, {0xFF, 0x33}, false},
      {"after a reopen inside a frame", Bytes(frame.begin(), frame.begin() + 5), Bytes(frame.begin() + 5, frame.end()),
       true},
  };
  for (const Case& c : cases) {
    Build();
    SetUp();
    StartSupervision();
    link->tx.SendPbxKey(4);
    loop.RunFor(5);
    ASSERT_TRUE(link->tx.FrameInFlight()) << c.name;
    dev->Feed(c.first);
    loop.RunFor(20);
    if (c.reopenBetween) link->serial.ReopenSerialPort();
    dev->Feed(c.rest);
    loop.RunFor(20);
    EXPECT_TRUE(link->tx.FrameInFlight()) << c.name;  // still waiting: nothing acknowledged it
    EXPECT_EQ(link->tx.lastLinkReply(), 0) << c.name;
    EXPECT_TRUE(events.tableReplies.empty()) << c.name;
    // A real acknowledgement, once the PBX has had time to end its frame,
    // still counts (the frame meanwhile on a later attempt).
    loop.RunFor(1100);
    ASSERT_TRUE(link->tx.FrameInFlight()) << c.name;
    dev->Feed({0xFF});
    loop.RunFor(20);
    EXPECT_FALSE(link->tx.FrameInFlight()) << c.name;
    EXPECT_TRUE(link->tx.IsEmpty()) << c.name;
    events = RecordingEvents();
    events.loop = &loop;
  }
}

// Bytes that are no frame keep nothing alive: one 0x00 every 400 ms, or a
// line at the wrong speed, and the link goes down on time and the
// applications are told.
TEST_F(ReceivePathTest, NoiseNeverKeepsADeadLinkUp) {
  struct Case {
    const char* name;
    Bytes noise;
  } cases[] = {
      {"a zero every 400 ms", {0x00}},
      {"a rejected header", {0x7E, 1, 0xFF, 0xFF}},
      {"a frame with a bad FCS", {0x7E, 1, 1, 0, 9, 0x12, 0x34}},
  };
  for (const Case& c : cases) {
    Build();
    SetUp();
    const platform::Tick start = loop.TickCount();
    const platform::TimerHandle noise = loop.SetTimer(400, [&] { dev->Feed(c.noise); });
    StartSupervision();
    ASSERT_TRUE(loop.RunUntil([&] { return rx().LinkDown(); }, 10000)) << c.name;
    EXPECT_LE(loop.TickCount() - start, 4600u) << c.name;
    ASSERT_TRUE(loop.RunUntil([&] { return !events.Broadcasts(11).empty(); }, 30000)) << c.name;
    EXPECT_LE(loop.TickCount() - start, 26000u) << c.name;
    EXPECT_TRUE(rx().LinkDown()) << c.name;
    EXPECT_EQ(events.Broadcasts(11)[0].payload, (Bytes{3})) << c.name;
    loop.KillTimer(noise);
    events = RecordingEvents();
    events.loop = &loop;
  }
}

TEST_F(ReceivePathTest, AcknowledgementGoesOutAheadOfWhatTheMessageQueues) {
  link->init.initMode = 2;
  link->mirror.reinitRequired = true;
  dev->Feed(PbxFrame(17, {18}));
  AckEverything();
  StartSupervision();
  loop.RunFor(100);
  ASSERT_GE(peer.items.size(), 2u);
  EXPECT_FALSE(peer.items[0].isFrame);
  EXPECT_EQ(peer.items[0].byte, 0xFF);
  ASSERT_TRUE(peer.items[1].isFrame);
  EXPECT_EQ(peer.frames[0].data, (Bytes{0x03, 0x12, 0x02}));
}

TEST_F(ReceivePathTest, FullRingDuringAParseRefusesTheFrameAndKeepsTheLinkGoing) {
  KeepAlive();
  AckEverything();
  const Bytes big(1506, 0x11);
  for (int i = 0; i < 10; ++i) link->tx.EnqueuePbxFrame(big.data(), big.size());
  const Bytes rest(906, 0x22);
  link->tx.EnqueuePbxFrame(rest.data(), rest.size());
  ASSERT_EQ(link->tx.QueuedBytes(), 15999u);
  link->tx.StopDrainTimer();
  // The report-in's mode frame cannot go into the full ring while its
  // message is being parsed.
  link->init.initMode = 2;
  link->mirror.reinitRequired = true;
  dev->Feed(PbxFrame(17, {18}));
  link->PollPbxReceive();
  EXPECT_EQ(link->mirror.ownExtension, 17);
  EXPECT_TRUE(peer.frames.empty());
  EXPECT_EQ(link->tx.QueuedBytes(), 15999u);
  // The acknowledgement still goes out, and the queue drains as usual.
  StartSupervision();
  ASSERT_TRUE(loop.RunUntil([&] { return link->tx.IsEmpty(); }, 10000));
  EXPECT_EQ(peer.singles.front(), 0xFF);
  EXPECT_EQ(peer.frames.size(), 11u);
  EXPECT_EQ(events.cancels, 0);
}

TEST_F(ReceivePathTest, DebugRecords) {
  events.debugConnected = true;
  const Bytes good = TableAnswer(7, {0x42});
  Bytes bad = good;
  bad.back() ^= 0x10;
  rx().FeedPbxBytes(good.data(), good.size());
  rx().FeedPbxBytes(bad.data(), bad.size());
  const Bytes overLong = {0x7E, 7, 0xE2, 0x05};
  rx().FeedPbxBytes(overLong.data(), overLong.size());
  ASSERT_EQ(events.debug.size(), 3u);
  EXPECT_EQ(events.debug[0], (Bytes{0x72, 0x09, 0x42}));
  EXPECT_EQ(events.debug[1], (Bytes{0x72, 0x86, 0x09, 0x42}));
  EXPECT_EQ(events.debug[2], (Bytes{0x72, 0x87, 0x7E, 7, 0xE2, 0x05}));
  events.debug.clear();
}

// While a debug client watches, a 10 ms tick tells it how long the loop
// could not run, past 500 ms; without one, nothing ticks.
TEST_F(ReceivePathTest, TheLoopsLongPausesAreReportedToADebugClient) {
  events.debugConnected = true;
  const struct {
    const char* name;
    bool watching;
    std::uint32_t busyMs;
    std::vector<Bytes> records;
  } cases[] = {
      {"a client, 700 ms", true, 700, {{0x72, 0x8A, 0xBC, 0x02, 0x00, 0x00}}},
      {"a client, 490 ms", true, 490, {}},
      {"no client", false, 700, {}},
  };
  for (const auto& c : cases) {
    link->rx.WatchLoopGaps(c.watching);
    loop.RunFor(100);
    events.debug.clear();
    const std::uint64_t before = loop.dispatched();
    loop.AdvanceClock(c.busyMs);  // a handler that took that long
    loop.RunFor(5);
    EXPECT_EQ(events.debug, c.records) << c.name;
    if (!c.watching) EXPECT_EQ(loop.dispatched(), before) << c.name;
  }
}

// The PBX is unplugged: nothing comes back at all.
TEST_F(ReceivePathTest, SilenceScheduleToCount24AndBack) {
  LogCapture log;
  events.debugConnected = true;
  // A held call on line 40 (a trunk line) and one on line 50.
  auto& m = link->mirror;
  m.lineTable[40].partyA = 10;
  m.lineTable[40].lineState = 0x87;
  m.SetExtensionState(10, 0x23, 40);
  m.lineTable[50].lineState = 0x87;
  const platform::Tick start = loop.TickCount();
  StartSupervision();

  // First silent second, just past the second: a reopen, no rejection byte.
  loop.RunFor(1000);
  EXPECT_EQ(dev->Count("open"), 0);
  loop.RunFor(1);
  EXPECT_EQ(dev->Count("open"), 1);
  EXPECT_TRUE(m.reinitRequired);
  EXPECT_EQ(rx().silenceCount(), 1);
  EXPECT_EQ(peer.SinglesOf(0xFE), 0);
  // Second and third: a 0xFE each.
  loop.RunFor(1001);
  EXPECT_EQ(rx().silenceCount(), 2);
  EXPECT_EQ(peer.SinglesOf(0xFE), 1);
  loop.RunFor(1001);
  EXPECT_EQ(peer.SinglesOf(0xFE), 2);
  EXPECT_FALSE(rx().LinkDown());
  // Fourth: link reset, the lines cleared, the flush and the probe (the
  // drain's next tick).
  loop.RunFor(1002);
  EXPECT_EQ(rx().silenceCount(), 4);
  EXPECT_TRUE(rx().LinkDown());
  EXPECT_EQ(peer.SinglesOf(0xFE), 2 + 1000);
  EXPECT_EQ(m.lineTable[40].lineState, 3);
  EXPECT_EQ(m.lineTable[50].lineState, 0);
  EXPECT_EQ(m.GetExtensionState(10), 0);
  EXPECT_EQ(events.Broadcasts(12).size(), 2u);
  EXPECT_FALSE(peer.frames.empty());
  EXPECT_EQ(peer.frames.back().data, (Bytes{0x00}));

  // The lines are cleared only when the link goes down, not at every reset.
  m.lineTable[50].lineState = 0x87;
  loop.RunUntil([&] { return events.Broadcasts(11).size() == 1; }, 30000);
  const std::uint32_t alarmAfter = loop.TickCount() - start;
  EXPECT_GT(alarmAfter, 24000u);
  EXPECT_LT(alarmAfter, 24500u);
  EXPECT_EQ(events.Broadcasts(11)[0].payload, (Bytes{3}));
  EXPECT_EQ(m.lineTable[50].lineState, 0x87);
  EXPECT_EQ(rx().silenceCount(), 0);
  EXPECT_EQ(screen.Count("beep question"), 1);
  EXPECT_EQ(screen.Count("window normal"), 1);
  EXPECT_EQ(events.DebugTimes({0x72, 0x88}).size(), 24u);
  const auto resets = events.DebugTimes({0x72, 0x89});
  ASSERT_EQ(resets.size(), 6u);
  for (std::size_t i = 1; i < resets.size(); ++i) EXPECT_EQ(resets[i] - resets[i - 1], 4004u);
  // The Erro lamp has been blinking: one second lit, one second dark.
  EXPECT_GE(screen.lampChanges(Lamp::kErro), 19);
  EXPECT_LE(screen.lampChanges(Lamp::kErro), 21);

  // And again after a further 24 seconds.
  loop.RunUntil([&] { return events.Broadcasts(11).size() == 2; }, 30000);
  EXPECT_GT(loop.TickCount() - start, 48000u);
  EXPECT_LT(loop.TickCount() - start, 49000u);

  // The PBX comes back: the blinking stops with the first bytes.
  KeepAlive();
  AckEverything();
  lastKeepAlive = loop.TickCount() - 500;
  loop.RunFor(30);
  EXPECT_FALSE(rx().LinkDown());
  EXPECT_FALSE(screen.lamp(Lamp::kErro));
  EXPECT_EQ(rx().silenceCount(), 0);
  const std::size_t silent = events.DebugTimes({0x72, 0x88}).size();
  loop.RunFor(5000);
  EXPECT_EQ(events.DebugTimes({0x72, 0x88}).size(), silent);
  EXPECT_FALSE(rx().LinkDown());
  // Said once each, however many silent seconds and reopens came between.
  EXPECT_EQ(log.With("PBX link"),
            (std::vector<std::string>{
                "PBX link lost: nothing from the PBX on COM1 for 4 s; the port is reopened and the PBX probed every "
                "second",
                "PBX link back on COM1 after a reopen, 44 s after it was lost"}));
}

// The link goes down in `mode` and comes back with frames flowing, but no
// report-in answers the link reset's probe.
class ReportInLostTest : public ReceivePathTest {
 protected:
  void LinkBackWithoutReportIn(std::uint8_t mode) {
    link->init.initMode = mode;
    AckEverything();
    StartSupervision();
    ASSERT_TRUE(loop.RunUntil([&] { return rx().LinkDown(); }, 10000));
    KeepAlive();
    loop.RunFor(30);
    ASSERT_FALSE(rx().LinkDown());
  }
  // When the probes among the frames from `first` on went out.
  std::vector<platform::Tick> ProbesFrom(std::size_t first) const {
    std::vector<platform::Tick> at;
    for (std::size_t i = first; i < peer.frames.size(); ++i)
      if (peer.frames[i].data == Bytes{0x00}) at.push_back(peer.frames[i].at);
    return at;
  }
};

TEST_F(ReportInLostTest, InTheQueueModesTheProbeGoesAgainUntilThePbxReportsIn) {
  LinkBackWithoutReportIn(InitMode::kModeAnswersQueue);
  const std::size_t seen = peer.frames.size();
  loop.RunFor(10000);
  const std::vector<platform::Tick> probes = ProbesFrom(seen);
  ASSERT_EQ(probes.size(), 3u);
  for (std::size_t i = 1; i < probes.size(); ++i) {
    EXPECT_GE(probes[i] - probes[i - 1], ReceivePath::kReprobeMs);
    EXPECT_LE(probes[i] - probes[i - 1], ReceivePath::kReprobeMs + 100);
  }
  EXPECT_TRUE(link->mirror.reinitRequired);
  EXPECT_TRUE(std::none_of(peer.frames.begin() + static_cast<std::ptrdiff_t>(seen), peer.frames.end(),
                           [](const WirePeer::Frame& f) { return f.data == Bytes{0x03, 0x12, 0x02}; }));

  // Now the PBX answers the probe: the mode goes out, and the asking ends.
  peer.answer = [this](const WirePeer::Frame& f) {
    if (f.data == Bytes{0x00}) Schedule(5, PbxFrame(5, {18}));
    return Bytes{0xFF};
  };
  loop.RunFor(ReceivePath::kReprobeMs + 100);
  EXPECT_FALSE(link->mirror.reinitRequired);
  EXPECT_EQ(peer.frames.back().data, (Bytes{0x03, 0x12, 0x02}));
  const std::size_t after = peer.frames.size();
  loop.RunFor(10000);
  EXPECT_TRUE(ProbesFrom(after).empty());
}

TEST_F(ReportInLostTest, OutsideTheQueueModesNoProbeIsAdded) {
  // There the report-in re-initializes nothing, so nothing is asked.
  LinkBackWithoutReportIn(InitMode::kModeNotAnswering);
  const std::size_t seen = peer.frames.size();
  loop.RunFor(10000);
  EXPECT_TRUE(ProbesFrom(seen).empty());
}

TEST_F(ReceivePathTest, LinkDownTimerBlinksAndProbes) {
  StartSupervision();
  ASSERT_TRUE(loop.RunUntil([&] { return rx().LinkDown(); }, 10000));
  StopSupervision();
  ASSERT_TRUE(rx().LinkDown());
  dev->ClearLog();
  const std::size_t probes = peer.frames.size();
  screen.Clear();
  // Polls are not running: only the timer acts.
  loop.RunFor(1000);
  EXPECT_EQ(screen.Events("lamp Erro"), (std::vector<std::string>{"lamp Erro 1"}));
  loop.RunFor(1000);
  EXPECT_EQ(screen.Events("lamp Erro"), (std::vector<std::string>{"lamp Erro 1", "lamp Erro 0"}));
  EXPECT_GE(dev->Count("open"), 1);  // the reset's reopen
  EXPECT_GT(peer.frames.size(), probes);
  EXPECT_EQ(peer.frames.back().data, (Bytes{0x00}));
}

TEST_F(ReceivePathTest, GuardBytesEndTheProgramNamingTheFirstDamagedOne) {
  for (int first = 1; first <= 8; ++first) {
    Build();
    SetUp();
    screen.Clear();
    link->GuardByte(first) = 0x54;
    if (first < 8) link->GuardByte(8) = 0;
    link->PollPbxReceive();
    EXPECT_EQ(screen.events(), (std::vector<std::string>{"msgbox Flag" + std::to_string(first) + "|Invasão de memória"}));
    screen.PressOk();
    EXPECT_EQ(screen.Count("end 0"), 1);
    link->SetGuardBytes();
  }
}

TEST_F(ReceivePathTest, GuardAlarmOpensOnceWhileTheBoxIsUp) {
  link->GuardByte(3) = 0;
  StartSupervision();
  // The box stays up while the loop goes on.
  loop.RunFor(250);
  EXPECT_EQ(screen.Count("msgbox"), 1);
  EXPECT_EQ(screen.Count("end 0"), 0);
  // Nothing is read from a link whose memory is damaged.
  dev->ClearLog();
  loop.RunFor(50);
  EXPECT_EQ(dev->Count("clear"), 0);
  screen.PressOk();
  EXPECT_EQ(screen.Count("end 0"), 1);
}

// The port went away while the PBX was silent (an adapter pulled out, a
// PBX restarted with a new device): every silent second tries it again,
// the link goes down with the Erro lamp blinking and the applications told,
// and once the port is back the link comes up by itself.
TEST_F(ReceivePathTest, ALostPortIsTriedAgainUntilItComesBack) {
  LogCapture log;
  dev->openErrors["COM1"] = 2;
  link->serial.ReopenSerialPort();
  ASSERT_FALSE(link->serial.IsOpen());
  dev->ClearLog();
  StartSupervision();
  loop.RunFor(5000);
  EXPECT_GE(dev->Count("open COM1 fail"), 5);
  EXPECT_TRUE(rx().LinkDown());
  ASSERT_TRUE(loop.RunUntil([&] { return !events.Broadcasts(11).empty(); }, 25000));
  EXPECT_GE(screen.lampChanges(Lamp::kErro), 8);

  dev->openErrors.clear();
  KeepAlive();
  AckEverything();
  ASSERT_TRUE(loop.RunUntil([&] { return !rx().LinkDown(); }, 3000));
  EXPECT_TRUE(link->serial.IsOpen());
  EXPECT_FALSE(screen.lamp(Lamp::kErro));
  loop.RunFor(5000);
  EXPECT_FALSE(rx().LinkDown());
  EXPECT_EQ(rx().silenceCount(), 0);
  // The port's own lines said why; the link's say nothing more.
  EXPECT_EQ(log.With("PBX link").size(), 0u);
}

// The guard bytes are tested after every wake, whatever it was: with no
// port to read, a posted call is enough.
TEST_F(ReceivePathTest, WithoutAPortTheGuardBytesAreStillChecked) {
  dev->openErrors["COM1"] = 2;
  link->serial.ReopenSerialPort();
  ASSERT_FALSE(link->serial.IsOpen());
  StartSupervision();
  loop.RunFor(100);
  link->GuardByte(5) = 1;
  loop.Post([] {});
  loop.RunFor(1);
  EXPECT_EQ(screen.Count("msgbox Flag5"), 1);
}

// A port with a descriptor is read the moment bytes arrive: the PBX's frame
// is acknowledged and passed on within the drain's next tick, not at the
// next 10 ms poll. Without one, the poll is what reads, as before.
TEST_F(ReceivePathTest, BytesAreHandledWhenThePortHasThemNotAtTheNextPoll) {
  struct Case {
    const char* name;
    bool watchable;
  } cases[] = {
      {"port with a descriptor", true},
      {"port without one", false},
  };
  for (const Case& c : cases) {
    Build();
    if (c.watchable) dev->MakeWatchable();
    ASSERT_TRUE(OpenLink()) << c.name;
    EXPECT_EQ(link->serial.readsWatched(), c.watchable) << c.name;
    StartSupervision();
    loop.RunFor(11);  // just past a poll
    dev->Feed(TableAnswer(7, {0x42}));
    loop.RunFor(2);
    EXPECT_EQ(events.tableReplies.size(), c.watchable ? 1u : 0u) << c.name;
    EXPECT_EQ(peer.singles, c.watchable ? Bytes{0xFF} : Bytes{}) << c.name;
    loop.RunFor(10);
    EXPECT_EQ(events.tableReplies, (std::vector<Bytes>{{0x42}})) << c.name;
    EXPECT_EQ(peer.singles, (Bytes{0xFF})) << c.name;
    events = RecordingEvents();
    peer = WirePeer();
  }
}

// The Rx lamp stays lit while bytes keep coming and goes dark 10 ms after
// the last read, by a one-shot; a screen that shows no lamps costs no timer.
TEST_F(ReceivePathTest, TheRxLampGoesDarkTenMillisecondsAfterTheLastRead) {
  for (const bool shown : {true, false}) {
    Build();
    dev->MakeWatchable();
    ASSERT_TRUE(OpenLink());
    screen.showsLamps = shown;
    StartSupervision();
    const platform::TimerHandle pbx = loop.SetTimer(4, [&] { dev->Feed({0x00}); });
    loop.RunFor(40);
    loop.KillTimer(pbx);
    EXPECT_TRUE(screen.lamp(Lamp::kRx)) << shown;
    const platform::Tick lastRead = loop.TickCount();
    const std::uint64_t before = loop.dispatched();
    loop.RunFor(9);
    EXPECT_TRUE(screen.lamp(Lamp::kRx)) << shown;
    loop.RunFor(2);
    EXPECT_EQ(screen.lamp(Lamp::kRx), !shown) << shown;
    EXPECT_EQ(loop.dispatched() - before, shown ? 1u : 0u) << shown;
    EXPECT_LE(loop.TickCount() - lastRead, 11u);
  }
}

// The acknowledgement goes out as soon as what was read has been handled,
// in the same millisecond, not at the drain's next tick; with nothing else
// to send, no tick is left behind to find that out.
TEST_F(ReceivePathTest, TheAcknowledgementGoesOutOnceWhatWasReadIsHandled) {
  Build();
  dev->MakeWatchable();
  ASSERT_TRUE(OpenLink());
  loop.RunFor(5);
  const platform::Tick at = loop.TickCount();
  dev->Feed(TableAnswer(7, {0x42}));
  ASSERT_TRUE(loop.RunUntil([&] { return !events.tableReplies.empty(); }, 5));
  EXPECT_EQ(loop.TickCount(), at);
  EXPECT_EQ(peer.singles, (Bytes{0xFF}));
  EXPECT_EQ(link->tx.pendingAck(), 0);
  EXPECT_FALSE(link->tx.DrainTimerRunning());
}

// A descriptor that says "readable" with nothing to read (a far side gone)
// must not keep the loop busy: reads go back to the poll until the port is
// opened afresh, which watches it again. Closing for exit drops the watch.
TEST_F(ReceivePathTest, AReadableDescriptorWithNothingToReadFallsBackToThePoll) {
  Build();
  dev->MakeWatchable();
  ASSERT_TRUE(OpenLink());
  StartSupervision();
  loop.RunFor(11);
  dev->SignalReadableWithoutBytes();
  const std::uint64_t before = loop.dispatched();
  loop.RunFor(5);
  EXPECT_FALSE(link->serial.readsWatched());
  EXPECT_LT(loop.dispatched() - before, 20u);  // no spinning on it
  dev->Feed(TableAnswer(7, {0x01}));
  loop.RunFor(10);  // the poll reads it
  EXPECT_EQ(events.tableReplies, (std::vector<Bytes>{{0x01}}));

  link->serial.ReopenSerialPort();
  EXPECT_TRUE(link->serial.readsWatched());
  link->serial.CloseForExit();
  EXPECT_FALSE(link->serial.readsWatched());
}

}  // namespace
}  // namespace vorn::test
