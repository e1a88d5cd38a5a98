/*
 * Runs a PbxLink against a scripted peer on a simulated event loop and checks what it sends,
 * stores and remembers about the init mode, the extension table and the two table reads 0x83 and
 * 0x8A. A typical test stores settings, starts the link, notes how many frames have gone out,
 * feeds PBX messages and compares the frames sent after that mark. State is checked in three
 * places: the init object, the link's mirror and the settings. The last test drives the
 * pending-read bookkeeping directly, without starting the link.
 */
#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

class InitModeTest : public LinkFixture {
 protected:
  // Settings are written before StartUp, because the first mode frame is expected to carry the
  // stored mode. A null mode leaves the key unwritten, so the default applies. Attendants are
  // numbered from 1 in the text and from 0 as parties: "11," means party 10.
  void Start(const char* mode, const char* attendants = "") {
    if (mode) Ini(key::kRamal, key::kModoInicializacao, mode);
    Ini(key::kPabx, key::kAtendedores, attendants);
    AckEverything();
    KeepAlive();
    StartUp();
    StartSupervision();
  }
  // Waits until nothing is queued or in flight, for at most 10 s of loop time, then returns the
  // frame data from index `from` on. SentSince(0).size() therefore serves as a mark: it drains
  // earlier traffic first, so that none of it is counted as a reaction to the next step.
  std::vector<Bytes> SentSince(std::size_t from) {
    loop.RunUntil([&] { return link->tx.IsEmpty() && !link->tx.FrameInFlight(); }, 10000);
    loop.RunFor(20);
    const auto all = peer.FrameData();
    // The min keeps the start iterator in range: with 4 frames recorded, from = 5 yields an empty
    // vector rather than a step past the end.
    return std::vector<Bytes>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
  // The 30 ms let the link handle the message, but its replies may still be queued, so callers
  // collect them through SentSince.
  void PbxSends(const Bytes& payload, std::uint8_t header = 5) {
    dev->Feed(PbxFrame(header, payload));
    loop.RunFor(30);
  }
  static Bytes ExtensionTable() { return ExtensionTableMessage(); }
  static Bytes TableAnswer(std::uint8_t code, std::uint8_t fill) { return TableAnswerMessage(code, fill); }
  InitMode& init() { return link->init; }
};

const Bytes kMode2 = {0x03, 0x12, 0x02};

// Mode 4 exists only on the server's side: the wire carries 2, while initMode and the stored text
// stay 4 and mode4Requested records the difference.
TEST_F(InitModeTest, StoredMode4IsSentAs2AndKept) {
  Start("4");
  EXPECT_EQ(SentSince(0), (std::vector<Bytes>{kMode2}));
  EXPECT_TRUE(init().mode4Requested);
  EXPECT_EQ(init().initMode, 4);
  EXPECT_EQ(IniValue(key::kRamal, key::kModoInicializacao), "4");
}

TEST_F(InitModeTest, ModeIsReappliedEvery5sUntilTheTablesLoad) {
  Start(nullptr);  // no stored mode: "2"
  const platform::Tick start = loop.TickCount();
  loop.RunFor(16000);
  const auto frames = peer.frames;
  std::vector<platform::Tick> modeFrames;
  for (const auto& f : frames)
    if (f.data == kMode2) modeFrames.push_back(f.at - start);
  // Sends fall at about 0, 5000, 10000 and 15000 ms; a fifth would come at 20000, beyond the 16000
  // ms run.
  ASSERT_EQ(modeFrames.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(modeFrames[i], 5000u * i);
    EXPECT_LT(modeFrames[i], 5000u * i + 50);
  }
  EXPECT_EQ(IniValue(key::kRamal, key::kModoInicializacao), "2");

  PbxSends(ExtensionTable());
  EXPECT_FALSE(init().TimerRunning());
  EXPECT_TRUE(link->mirror.pbxTablesLoaded);
  const std::size_t sent = peer.frames.size();
  // 11 s spans two periods of 5 s, so a timer that was still running would show up as another mode
  // frame.
  loop.RunFor(11000);
  for (std::size_t i = sent; i < peer.frames.size(); ++i) EXPECT_NE(peer.frames[i].data, kMode2);
}

TEST_F(InitModeTest, ExtensionTableInMode2InitializesTheAttendants) {
  Start("2", "11,12,");  // parties 10 and 11
  const std::size_t from = SentSince(0).size();
  PbxSends(ExtensionTable());
  // The order matters: each attendant is initialised first, and only then are the two tables read.
  EXPECT_EQ(SentSince(from), (std::vector<Bytes>{{0x03, 0x1E, 0x01, 10},
                                                 {0x03, 0x1E, 0x01, 11},
                                                 {0x03, 0x08, 0x83},
                                                 {0x03, 0x08, 0x8A}}));
  EXPECT_TRUE(init().extensionInitSent[10]);
  EXPECT_TRUE(init().extensionInitSent[11]);
  EXPECT_TRUE(init().IsQueryPending(0x83));
  EXPECT_TRUE(init().IsQueryPending(0x8A));
  EXPECT_EQ(link->mirror.extensionNumberTable[7][1], 7);
  ASSERT_EQ(events.Broadcasts(7).size(), 1u);
  EXPECT_EQ(events.Broadcasts(7)[0].payload.size(), 192u);
  EXPECT_TRUE(screen.lamp(Lamp::kOk));
  EXPECT_FALSE(screen.windowVisible);
}

TEST_F(InitModeTest, BothTableAnswersAreRecognised) {
  for (bool classFirst : {true, false}) {
    Build();
    events = RecordingEvents();
    // The assignment above replaced the whole recorder, its loop pointer included, so the pointer
    // is set again before the link starts.
    events.loop = &loop;
    Start("2", "11,12,");
    PbxSends(ExtensionTable());
    const std::size_t from = SentSince(0).size();
    const Bytes classAnswer = TableAnswer(0x83, 0x01);
    const Bytes flagsAnswer = TableAnswer(0x8A, 0x20);
    PbxSends(classFirst ? classAnswer : flagsAnswer);
    PbxSends(classFirst ? flagsAnswer : classAnswer);
    Bytes write = {0x03, 0x09, 0x83};
    write.insert(write.end(), 96, 0x01);
    // Entries follow three leading bytes, so party 10 is at index 13 and party 11 at index 14.
    write[3 + 10] = 95;
    write[3 + 11] = 95;
    // One write is expected in either order: the class answer triggers it, while a flags answer
    // with 0x20 everywhere calls for no frame.
    EXPECT_EQ(SentSince(from), (std::vector<Bytes>{write})) << classFirst;
    EXPECT_EQ(link->mirror.extensionFlags[50], 0x20);
    EXPECT_EQ(init().pendingQuery(), 0xFF);
    // Both answers also reach the applications.
    EXPECT_EQ(events.tableReplies.size(), 2u);

    // A later, unasked answer is only forwarded.
    PbxSends(classAnswer);
    // from + 1 steps over the class write already checked above.
    EXPECT_TRUE(SentSince(from + 1).empty());
    EXPECT_EQ(events.tableReplies.size(), 3u);
  }
}

// The class write of the attendants: every entry of table 0x83 as the PBX
// answered it (fill), the attendants' at class 95.
Bytes AttendantClassWrite(std::uint8_t fill, std::initializer_list<int> attendants) {
  Bytes write = {0x03, 0x09, 0x83};
  write.insert(write.end(), 96, fill);
  for (int a : attendants) write[3 + a] = 95;
  return write;
}

// Whatever goes to the PBX between the server's own reads and their
// answers (here the queue taking party 95, and an extension the PBX lost)
// the answers are still the ones the server waits for.
TEST_F(InitModeTest, OwnTableReadsStayPendingWhileExtensionsAreInitialized) {
  Start("2", "11,12,13,");
  PbxSends(ExtensionTable());
  init().SendExtensionInit(95);
  init().SendExtensionInit(40);
  const std::size_t from = SentSince(0).size();
  PbxSends(TableAnswer(0x83, 0x01));
  PbxSends(TableAnswer(0x8A, 0x20));
  // Parties 95 and 40 were initialised but are not attendants, so their entries keep the answered
  // class 0x01.
  EXPECT_EQ(SentSince(from), (std::vector<Bytes>{AttendantClassWrite(0x01, {10, 11, 12})}));
  EXPECT_EQ(link->mirror.extensionFlags[50], 0x20);
  EXPECT_EQ(init().pendingQuery(), 0xFF);
}

// A read the PBX leaves unanswered is asked again after its time-out, and
// given up after its third ask; an answer to any ask is the awaited one. A
// link that is down stops the count until it is up again.
TEST_F(InitModeTest, AnUnansweredReadIsAskedAgain) {
  const Bytes read83 = {0x03, 0x08, 0x83};
  const Bytes read8A = {0x03, 0x08, 0x8A};
  const auto asksOf = [&](const Bytes& read) {
    std::vector<platform::Tick> at;
    for (const auto& f : peer.frames)
      if (f.data == read) at.push_back(f.at);
    return at;
  };
  const platform::Tick t = InitMode::kQueryTimeoutMs;
  Start("2", "11,");
  const platform::Tick asked = loop.TickCount();
  PbxSends(ExtensionTable());

  // 0x8A is answered at the second ask; 0x83 never.
  loop.RunFor(t + 50);
  PbxSends(TableAnswer(0x8A, 0x20));
  // Long enough for the third ask of 0x83, for its time-out and for a fourth ask to show if the
  // read were not given up.
  loop.RunFor(4 * t);
  const auto asks83 = asksOf(read83);
  ASSERT_EQ(asks83.size(), 3u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_GT(asks83[i] - asks83[i - 1], t);
    EXPECT_LT(asks83[i] - asks83[i - 1], t + 30);
  }
  EXPECT_LT(asks83[0] - asked, 30u);
  EXPECT_EQ(asksOf(read8A).size(), 2u);
  EXPECT_EQ(link->mirror.extensionFlags[50], 0x20);
  EXPECT_FALSE(init().IsQueryPending(0x83));

  // Asked anew while the link is down: no ask is spent until it is up.
  const std::size_t from = SentSince(0).size();
  KeepAlive(false);
  // Without answers or keep-alives from the peer the link goes down, which the next line waits
  // for.
  peer.answer = [](const WirePeer::Frame&) { return Bytes{}; };
  ASSERT_TRUE(loop.RunUntil([&] { return !link->IsLinkUp(); }, 10000));
  init().SetPendingQuery(0x83);
  // Three time-outs would use up all the asks if they counted while the link is down; the total
  // must stay at the 3 of the first round.
  loop.RunFor(3 * t);
  EXPECT_EQ(asksOf(read83).size(), 3u);
  EXPECT_TRUE(init().IsQueryPending(0x83));
  AckEverything();
  KeepAlive(true);
  ASSERT_TRUE(loop.RunUntil([&] { return link->IsLinkUp(); }, 10000));
  ASSERT_TRUE(loop.RunUntil([&] { return asksOf(read83).size() == 4u; }, 2 * t));
  PbxSends(TableAnswer(0x83, 0x01));
  const std::vector<Bytes> after = SentSince(from);
  // Other frames may go out once the link is back, so the class write is counted instead of
  // comparing the whole list.
  EXPECT_EQ(std::count(after.begin(), after.end(), AttendantClassWrite(0x01, {10})), 1);
}

TEST_F(InitModeTest, LostExtensionInitializationIsRestored) {
  Start("2", "11,12,13,");
  PbxSends(ExtensionTable());
  // Leaves only the flags read pending, so the answer below is an awaited one and no class write
  // mixes into the expected frames.
  init().ClearPendingQueries();
  init().SetPendingQuery(0x8A);
  const std::size_t from = SentSince(0).size();
  Bytes flags = TableAnswer(0x8A, 0x20);
  // In an answer the entries follow two leading bytes, so party 10 is at index 12.
  flags[2 + 10] = 0x00;
  // 0xDF has every bit set except 0x20, which shows that this bit alone marks an extension as
  // initialised.
  flags[2 + 12] = 0xDF;
  flags[2 + 40] = 0x00;  // never initialised by the server: left alone
  PbxSends(flags);
  // The mode goes out again before the lost extensions. Party 11 still has 0x20 and is not
  // repeated.
  EXPECT_EQ(SentSince(from), (std::vector<Bytes>{kMode2, {0x03, 0x1E, 0x01, 10}, {0x03, 0x1E, 0x01, 12}}));
}

TEST_F(InitModeTest, FlagsAnswerChangesNothingOutsideTheQueueModes) {
  for (const char* mode : {"0", "1", "3"}) {
    Build();
    Start(mode);
    link->mirror.extensionFlags[3] = 0x77;
    // Makes extension 3 look lost once the answer brings flags 0x00, the case that leads to a new
    // initialisation in mode 2.
    init().extensionInitSent[3] = true;
    init().SetPendingQuery(0x8A);
    const std::size_t from = SentSince(0).size();
    PbxSends(TableAnswer(0x8A, 0x00));
    EXPECT_EQ(link->mirror.extensionFlags[3], 0x77) << mode;
    EXPECT_TRUE(SentSince(from).empty()) << mode;
  }
}

TEST_F(InitModeTest, ReportInAfterALinkLossResendsTheMode) {
  Start("4");
  PbxSends(ExtensionTable());
  // Cleared by hand so that finding it true below proves the mode was really sent again.
  init().mode4Requested = false;
  link->mirror.reinitRequired = true;
  const std::size_t from = SentSince(0).size();
  // The header byte of a report-in is the extension number, which the mirror takes over as
  // ownExtension.
  PbxSends({18}, 17);
  EXPECT_EQ(link->mirror.ownExtension, 17);
  EXPECT_EQ(SentSince(from), (std::vector<Bytes>{kMode2}));
  EXPECT_TRUE(init().mode4Requested);
  EXPECT_FALSE(link->mirror.reinitRequired);
  ASSERT_FALSE(events.Broadcasts(23).empty());
  // Applications are told the server's mode 4, not the 2 that was put on the wire.
  EXPECT_EQ(events.Broadcasts(23).back().payload, (Bytes{4}));
  // Without a link loss a report-in sends nothing.
  PbxSends({18}, 17);
  EXPECT_TRUE(SentSince(from + 1).empty());
}

TEST_F(InitModeTest, StoredTextsOfTheMode) {
  Start("abc");
  EXPECT_EQ(init().initMode, 0);
  EXPECT_EQ(IniValue(key::kRamal, key::kModoInicializacao), "0");
  link->SetInitMode(1);
  EXPECT_EQ(IniValue(key::kRamal, key::kModoInicializacao), "1");
  EXPECT_FALSE(init().mode4Requested);

  // What the PBX is sent and what the file holds afterwards. A negative
  // number is no mode: the default, never 255 (which would come back from
  // the two characters read as 25).
  const struct {
    const char* stored;
    std::uint8_t mode;
    const char* after;
  } cases[] = {{"3", 3, "3"}, {"1x", 1, "1"}, {"-", 0, "0"}, {"7", 7, "7"}, {"99", 99, "99"},
               {"-1", 2, "2"}, {"-9", 2, "2"}, {" 4", 4, "4"}};
  for (const auto& c : cases) {
    Ini(key::kRamal, key::kModoInicializacao, c.stored);
    const std::size_t from = SentSince(0).size();
    // Reads the text, applies the mode and writes the normalised number back: "1x" is applied as 1
    // and stored as "1", "-1" becomes the default 2, and " 4" is kept as 4 but sent as 2.
    init().ApplyStoredMode();
    EXPECT_EQ(init().initMode, c.mode) << c.stored;
    EXPECT_EQ(IniValue(key::kRamal, key::kModoInicializacao), c.after) << c.stored;
    EXPECT_EQ(SentSince(from), (std::vector<Bytes>{{0x03, 0x12, c.mode == 4 ? std::uint8_t{2} : c.mode}})) << c.stored;
  }
}

TEST_F(InitModeTest, ShutdownInMode2LowersTheModeAndKeepsTheStoredOne) {
  Start("2");
  PbxSends(ExtensionTable());
  const std::size_t from = SentSince(0).size();
  ASSERT_TRUE(link->IsLinkUp());
  link->LowerModeForExit();
  // The lowered mode has to leave the queue before the port is closed, or the PBX would not
  // receive it.
  EXPECT_TRUE(loop.RunUntil([&] { return link->IsTransmitQueueEmpty(); }, 3000));
  link->StopTimers();
  link->CloseSerialPort();
  // Mode 3 is sent for the exit only; the stored "2" stays, so the next start uses it again.
  EXPECT_EQ(SentSince(from), (std::vector<Bytes>{{0x03, 0x12, 0x03}}));
  EXPECT_EQ(IniValue(key::kRamal, key::kModoInicializacao), "2");
  EXPECT_FALSE(dev->IsOpen());
  // Nothing reopens a port closed for exit.
  link->serial.ReopenSerialPort();
  EXPECT_FALSE(dev->IsOpen());
  EXPECT_EQ(loop.TimerCount(), 0u);
}

TEST_F(InitModeTest, ShutdownInMode4SendsNoModeChange) {
  Start("4");
  const std::size_t from = SentSince(0).size();
  link->LowerModeForExit();
  EXPECT_TRUE(SentSince(from).empty());
  EXPECT_EQ(IniValue(key::kRamal, key::kModoInicializacao), "4");
}

TEST_F(InitModeTest, ShortTablesAreNotActedOn) {
  Start("2", "11,");
  Bytes shortTable(100, 0);
  shortTable[0] = 3;
  PbxSends(shortTable);
  EXPECT_TRUE(init().TimerRunning());
  EXPECT_FALSE(link->mirror.pbxTablesLoaded);
  // Marks the read as awaited, so only the answer's shortness can keep the class write from being
  // sent.
  init().SetPendingQuery(0x83);
  const std::size_t from = SentSince(0).size();
  PbxSends({9, 0x83, 1, 2, 3});
  EXPECT_TRUE(SentSince(from).empty());
  EXPECT_EQ(events.tableReplies.size(), 1u);  // still forwarded
}

// Several reads can be pending at once, and 0xFF stands for none. Taking a read succeeds once per
// pending entry and leaves the others alone.
TEST(PendingQueries, SetTakeAndClear) {
  platform::SimEventLoop loop;
  Settings settings("unused.ini");
  FakeScreen screen;
  NullPbxEvents events;
  FixedClock clock;
  PbxLink link(loop, settings, screen, events, clock, std::make_unique<FakeSerialDevice>(), kVorn53);
  InitMode& init = link.init;
  EXPECT_EQ(init.pendingQuery(), 0xFF);
  init.SetPendingQuery(0x83);
  init.SetPendingQuery(0x8A);
  init.SetPendingQuery(0x83);
  EXPECT_EQ(init.pendingQuery(), 0x8A);
  EXPECT_FALSE(init.TakePendingQuery(0x84));
  // 0x83 was set twice but is held once: the first take succeeds and the second fails.
  EXPECT_TRUE(init.TakePendingQuery(0x83));
  EXPECT_FALSE(init.TakePendingQuery(0x83));
  EXPECT_EQ(init.pendingQuery(), 0x8A);
  // Setting 0xFF clears the pending reads instead of adding one, so 0x8A can no longer be taken.
  init.SetPendingQuery(0xFF);
  EXPECT_FALSE(init.TakePendingQuery(0x8A));
}

}  // namespace
}  // namespace vorn::test
