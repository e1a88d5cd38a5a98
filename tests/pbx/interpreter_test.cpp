/*
 * Sends PBX messages into an open link and checks what comes out: the mirror, the broadcasts and
 * replies that applications get, the frames written back to the PBX, and the PC's clock. Messages
 * normally travel as framed bytes through the receiver, so framing and dispatch are exercised
 * together. The two table tests rebuild the link for each case, so whatever a case needs on the
 * link or the peer has to be set again after Build().
 */
#include <cstring>
#include <functional>

#include "pbx/crc16.h"
#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

using Message = RecordingEvents::Message;

class InterpreterTest : public LinkFixture {
 protected:
  // gtest runs this before each test, and the table tests call it again by hand after Build(),
  // which replaces the link and the peer along with the peer's answer. A failed ASSERT returns
  // from SetUp() only, not from the calling test.
  void SetUp() override {
    ASSERT_TRUE(OpenLink());
    AckEverything();
  }
  // The message comes as a good frame with this header byte.
  void Dispatch(const Bytes& msg, std::uint8_t header = 5) {
    // An empty message skips the receiver and reaches the interpreter directly with length 0.
    if (msg.empty()) return link->interpreter.DispatchPbxMessage(msg.data(), 0);
    const Bytes frame = PbxFrame(header, msg);
    link->rx.FeedPbxBytes(frame.data(), frame.size());
  }
  // What the server sent the PBX (frame data, type byte first).
  std::vector<Bytes> Sent() {
    // The peer must have taken the last frame before its list is read, so the loop runs until
    // nothing is queued or awaiting an answer. The list covers everything since Build(); a second
    // call returns the earlier frames too.
    loop.RunUntil([&] { return link->tx.IsEmpty() && !link->tx.FrameInFlight(); }, 5000);
    return peer.FrameData();
  }
  // Counting data bytes make a shifted or truncated copy visible: Msg(3, 192, 0x10) runs from 0x10
  // to 0xCF. Values wrap past 0xFF.
  static Bytes Msg(std::uint8_t type, std::size_t dataBytes, std::uint8_t first = 0) {
    Bytes m(1 + dataBytes);
    m[0] = type;
    for (std::size_t i = 0; i < dataBytes; ++i) m[1 + i] = static_cast<std::uint8_t>(first + i);
    return m;
  }
  // Needs a message with at least its type byte.
  static Bytes Data(const Bytes& msg) { return Bytes(msg.begin() + 1, msg.end()); }
  Mirror& m() { return link->mirror; }
};

// One table of message types: what each does to the mirror and what the
// applications receive.
TEST_F(InterpreterTest, EveryMessageType) {
  const Bytes numbering = Msg(3, 192, 0x10);
  const Bytes groups = Msg(4, 128, 0x40);
  const Bytes groupsLong = Msg(4, 140, 0x40);
  Bytes config = Msg(7, 39, 1);
  Bytes display = Msg(13, 25, 'A');
  // Marks the last two of the 25 data bytes. The expected broadcast keeps all 25, with byte 23
  // ('X') replaced by the terminator and byte 24 ('Y') left alone.
  display[1 + 23] = 'X';
  display[1 + 24] = 'Y';
  Bytes displayOut = Data(display);
  displayOut[23] = 0;

  struct Case {
    const char* name;
    Bytes msg;
    std::vector<Message> broadcasts;
    std::function<void()> check;
    // The reply lists default to empty, and the loop compares them for every case, so a case that
    // leaves them out asserts that no reply was delivered.
    std::vector<Bytes> tableReplies = {};
    std::vector<Bytes> partyReplies = {};
    std::vector<Bytes> dataReplies = {};
    std::uint8_t header = 5;
  };
  const std::vector<Case> cases = {
      {"notice 0x2E is status 6", {0, 0x2E}, {{11, {6}}}, nullptr},
      {"notice 0x2F is status 8", {0, 0x2F}, {{11, {8}}}, nullptr},
      {"notice 0x1A is quiet", {0, 0x1A}, {}, nullptr},
      {"notice 0x1D is quiet", {0, 0x1D}, {}, nullptr},
      {"other notice is passed on", {0, 0x30}, {{3, {0x30}}}, nullptr},
      {"notice without its code", {0}, {}, nullptr},
      {"events go to the decoder",
       {1, 0xA0, 0x85, 0xEE},
       {{1, {0x05}}},
       [this] { EXPECT_EQ(m().specialLineCount, 1); }},
      {"text is passed on as received", {2, 'o', 'i', 0}, {{19, {'o', 'i', 0}}}, nullptr},
      {"empty text is passed on", {2}, {{19, {}}}, nullptr},
      {"extension table",
       numbering,
       {{7, Data(numbering)}},
       [this] {
         // The table holds 96 pairs, so entry 95's second byte is data byte 191: 0x10 + 191 =
         // 0xCF.
         EXPECT_EQ(m().extensionNumberTable[0][0], 0x10);
         EXPECT_EQ(m().extensionNumberTable[95][1], static_cast<std::uint8_t>(0x10 + 191));
         EXPECT_TRUE(m().pbxTablesLoaded);
         // The loop started this timer and made the window visible before dispatching, so both
         // checks see a change made by the message.
         EXPECT_FALSE(link->init.TimerRunning());
         EXPECT_EQ(screen.Count("lamp Ok 1"), 1);
         EXPECT_FALSE(screen.windowVisible);
         EXPECT_TRUE(Sent().empty());  // mode 0: no table reads
       }},
      {"short extension table",
       Msg(3, 191, 0x10),
       {},
       [this] {
         // One byte too few and the whole table is refused: nothing is copied, the timer keeps
         // running and the window stays up.
         EXPECT_EQ(m().extensionNumberTable[0][0], 0);
         EXPECT_FALSE(m().pbxTablesLoaded);
         EXPECT_TRUE(link->init.TimerRunning());
         EXPECT_EQ(screen.Count("lamp Ok"), 0);
         EXPECT_TRUE(screen.windowVisible);
       }},
      {"group table",
       groups,
       {{27, Data(groups)}},
       [this] {
         EXPECT_EQ(m().groupTable[0][0], 0x40);
         // Eight rows of 16 bytes: the last cell is data byte 127, 0x40 + 127 = 0xBF.
         EXPECT_EQ(m().groupTable[7][15], 0x40 + 127);
       }},
      {"longer group table: the first 128 bytes",
       groupsLong,
       {{27, Bytes(groupsLong.begin() + 1, groupsLong.begin() + 129)}},
       nullptr},
      {"short group table", Msg(4, 127, 0x40), {}, [this] { EXPECT_EQ(m().groupTable[0][0], 0); }},
      {"configuration with the own extension in byte 38",
       config,
       {{10, [&] {
           // Byte 38 arrives as 39 and must leave as 17, the extension the loop stores in the
           // mirror before dispatching. The mirror keeps the replaced value as well.
           Bytes b = Data(config);
           b[38] = 17;
           return b;
         }()}},
       [this] {
         EXPECT_EQ(m().pbxConfig[0], 1);
         EXPECT_EQ(m().pbxConfig[38], 17);
       }},
      {"short configuration",
       Msg(7, 38, 1),
       {},
       [this] {
         EXPECT_EQ(m().pbxConfig[0], 0);
         // -1 means that no digest has been set; a refused record must not derive one.
         EXPECT_EQ(link->interpreter.accessDigest, -1);
       }},
      {"table answer", {9, 0x83, 1, 2}, {}, nullptr, {{0x83, 1, 2}}},
      {"empty table answer", {9}, {}, nullptr},
      {"data answer", {10, 5, 1, 2}, {}, nullptr, {}, {}, {{5, 1, 2}}},
      {"empty data answer", {10}, {}, nullptr},
      {"display text gets its terminator", display, {{4, displayOut}}, nullptr},
      {"short display text", Msg(13, 24, 'A'), {}, nullptr},
      {"byte notice", {14, 7, 8}, {{5, {7}}}, nullptr},
      {"empty byte notice", {14}, {}, nullptr},
      {"pair notice", {15, 1, 2, 3}, {{15, {1, 2}}}, nullptr},
      {"short pair notice", {15, 1}, {}, nullptr},
      {"report-in",
       {18},
       {{23, {0}}},
       [this] { EXPECT_EQ(m().ownExtension, 21); },
       {},
       {},
       {},
       21},
      {"pair state",
       {26, 3, 4},
       {{28, {3, 4}}},
       [this] {
         EXPECT_EQ(m().msg26Data[0], 3);
         EXPECT_EQ(m().msg26Data[1], 4);
       }},
      {"short pair state", {26, 3}, {}, [this] { EXPECT_EQ(m().msg26Data[0], 0); }},
      {"keep-alive", Msg(27, 17), {}, nullptr},
      {"party answer 101 goes back whole", {101, 9, 8}, {}, nullptr, {}, {{101, 9, 8}}},
      {"party answer 105 goes back whole", {105}, {}, nullptr, {}, {{105}}},
      {"party notice for an extension", {106, 95}, {{26, {95}}}, nullptr},
      {"party notice for a port", {106, 96}, {}, nullptr},
      {"empty party notice", {106}, {}, nullptr},
      {"type 6 is ignored", {6, 1, 2}, {}, nullptr},
      {"type 8 is ignored", {8, 1, 2}, {}, nullptr},
      {"type 100 is ignored", {100, 1}, {}, nullptr},
      {"type 107 is ignored", {107, 1}, {}, nullptr},
      {"type 255 is ignored", {255}, {}, nullptr},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh link for every case keeps a table loaded by one message from hiding a failure in the
    // next.
    Build();
    SetUp();
    // Cleared after SetUp() so that only the message's own effects are compared. The new recorder
    // has lost its loop pointer, which is therefore set again.
    events = RecordingEvents();
    events.loop = &loop;
    screen.Clear();
    screen.windowVisible = true;
    link->StartModeTimer();
    m().ownExtension = 17;

    Dispatch(c.msg, c.header);

    // All four lists are compared every time, so a message delivered to the wrong place fails as
    // well as a missing one.
    EXPECT_EQ(events.broadcasts, c.broadcasts);
    EXPECT_EQ(events.tableReplies, c.tableReplies);
    EXPECT_EQ(events.partyReplies, c.partyReplies);
    EXPECT_EQ(events.dataReplies, c.dataReplies);
    if (c.check) c.check();
    link->StopTimers();
  }
}

// The digest is the CRC of three characters, taken from the last three nibbles of data bytes 13
// and 14. It is derived only while accessDigest is -1.
TEST_F(InterpreterTest, ConfigurationGivesTheDefaultAccessDigestOnce) {
  auto digest = [](const char* text) { return Crc16Kermit(reinterpret_cast<const std::uint8_t*>(text), 3); };
  // 39 data bytes is the shortest record accepted; the table test shows 38 being refused.
  auto config = [](std::uint8_t b13, std::uint8_t b14) {
    Bytes c(40, 0);
    c[0] = 7;
    c[1 + 13] = b13;
    c[1 + 14] = b14;
    return c;
  };
  // 1, 0 (nibble 10), 3, 4: the password is "034".
  Dispatch(config(0x1A, 0x34));
  EXPECT_EQ(link->interpreter.accessDigest, digest("034"));
  // The default holds until a password is configured; a later record leaves it.
  Dispatch(config(0x56, 0x78));
  EXPECT_EQ(link->interpreter.accessDigest, digest("034"));

  // A configured password is left alone.
  link->interpreter.accessDigest = 8585;
  // This record would give "234" if the configured value were not respected.
  Dispatch(config(0x12, 0x34));
  EXPECT_EQ(link->interpreter.accessDigest, 8585);

  // Nibbles that are no digit read as blanks, as the digit coding has it.
  link->interpreter.accessDigest = -1;
  // The nibbles are 9, B, 0 and A. The first is not used, B and 0 become blanks, and A is the
  // digit 0, since zero is coded as 10.
  Dispatch(config(0x9B, 0x0A));
  EXPECT_EQ(link->interpreter.accessDigest, digest("  0"));
}

TEST_F(InterpreterTest, ToBcd) {
  // Tens go in the high nibble and units in the low one, so 59 becomes 0x59. The time written to
  // the PBX uses this coding.
  EXPECT_EQ(ToBcd(0), 0x00);
  EXPECT_EQ(ToBcd(9), 0x09);
  EXPECT_EQ(ToBcd(10), 0x10);
  EXPECT_EQ(ToBcd(59), 0x59);
  EXPECT_EQ(ToBcd(99), 0x99);
}

// The PC's clock as the fake clock holds it, and a PBX clock record.
platform::LocalTime Pc(int y, int mo, int d, int h, int mi, int s, int dow) {
  // The weekday counts from 0 for Sunday, so Tuesday is 2. Milliseconds keep their default, and
  // SameTime() compares them too.
  platform::LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.dayOfWeek = dow;
  return t;
}

// The record carries plain binary values, seconds first, with the year counted from 2000 and the
// weekday one higher than in LocalTime: Tuesday is 3. Nothing is range-checked here, so impossible
// dates can be built.
Bytes ClockMsg(int yearByte, int mo, int d, int h, int mi, int s, int dowPlus1) {
  return {5,
          static_cast<std::uint8_t>(s),
          static_cast<std::uint8_t>(mi),
          static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(d),
          static_cast<std::uint8_t>(mo),
          0x5A,
          static_cast<std::uint8_t>(yearByte),
          static_cast<std::uint8_t>(dowPlus1)};
}

bool SameTime(const platform::LocalTime& a, const platform::LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.dayOfWeek == b.dayOfWeek && a.milliseconds == b.milliseconds;
}

// A record that matches the PC to the minute changes nothing. Otherwise a date from September 2002
// up to year byte 90 sets the PC, and one outside that range makes the server write the PC's time
// to the PBX.
TEST_F(InterpreterTest, ClockCases) {
  // Tuesday 12 October 2004, 14:05:09.
  const platform::LocalTime pc = Pc(2004, 10, 12, 14, 5, 9, 2);
  // The last seven bytes are the PC's time in BCD: second 09, minute 05, hour 14, day 12, month
  // 10, year 04 and weekday 03, which is Tuesday's 2 plus one.
  const Bytes pcTimeWrite = {0x03, 0x09, 0x00, 0x14, 0x09, 0x05, 0x14, 0x12, 0x10, 0x04, 0x03};
  const Bytes march2005 = ClockMsg(5, 3, 1, 10, 0, 0, 3);

  struct Case {
    const char* name;
    Bytes msg;
    bool pcSet;                // the PC clock takes the PBX's time
    platform::LocalTime after;  // the PC's clock afterwards
    std::vector<Bytes> sent;
  };
  const std::vector<Case> cases = {
      {"agree except the seconds", ClockMsg(4, 10, 12, 14, 5, 40, 3), false, pc, {}},
      {"August 2002: the PBX gets the PC's time", ClockMsg(2, 8, 20, 9, 30, 0, 3), false, pc, {pcTimeWrite}},
      {"1 March 2005 10:00 sets the PC", march2005, true, Pc(2005, 3, 1, 10, 0, 0, 2), {}},
      {"September 2002 is taken", ClockMsg(2, 9, 1, 0, 0, 0, 1), true, Pc(2002, 9, 1, 0, 0, 0, 0), {}},
      {"year byte 90 is taken", ClockMsg(90, 12, 31, 23, 59, 59, 7), true, Pc(2090, 12, 31, 23, 59, 59, 6), {}},
      {"year byte 91 is not", ClockMsg(91, 1, 1, 0, 0, 0, 1), false, pc, {pcTimeWrite}},
      {"year byte 1 is not", ClockMsg(1, 12, 1, 0, 0, 0, 1), false, pc, {pcTimeWrite}},
      {"leap day is taken", ClockMsg(4, 2, 29, 8, 0, 0, 1), true, Pc(2004, 2, 29, 8, 0, 0, 0), {}},
      // Impossible dates would be carried into the next month by the
      // platform: they set nothing, like a refused set.
      {"no 29 February in 2005", ClockMsg(5, 2, 29, 8, 0, 0, 3), false, pc, {}},
      {"month 13", ClockMsg(5, 13, 1, 8, 0, 0, 3), false, pc, {}},
      {"hour 24", ClockMsg(5, 3, 1, 24, 0, 0, 3), false, pc, {}},
      {"minute 60", ClockMsg(5, 3, 1, 10, 60, 0, 3), false, pc, {}},
      {"day 0", ClockMsg(5, 3, 0, 10, 0, 0, 3), false, pc, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    SetUp();
    events = RecordingEvents();
    events.loop = &loop;
    clock.now = pc;
    clock.setCalls = 0;

    Dispatch(c.msg);

    // For impossible dates this demands zero calls, so they have to be turned down before the
    // platform is asked.
    EXPECT_EQ(clock.setCalls, c.pcSet ? 1 : 0);
    EXPECT_TRUE(SameTime(clock.now, c.after));
    EXPECT_EQ(Sent(), c.sent);
    // Applications get the record as received, whatever the outcome.
    EXPECT_EQ(events.broadcasts, (std::vector<Message>{{16, Data(c.msg)}}));
  }
}

TEST_F(InterpreterTest, ClockThatMayNotBeSetKeepsItsTimeAndTriesAgain) {
  const platform::LocalTime pc = Pc(2004, 10, 12, 14, 5, 9, 2);
  clock.now = pc;
  // The fake now refuses every set. Two calls for two records show that a refusal is not
  // remembered, and the empty Sent() shows that it does not turn into a time write to the PBX.
  clock.allowSet = false;
  const Bytes march2005 = ClockMsg(5, 3, 1, 10, 0, 0, 3);
  Dispatch(march2005);
  Dispatch(march2005);
  EXPECT_EQ(clock.setCalls, 2);
  EXPECT_TRUE(SameTime(clock.now, pc));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(events.Broadcasts(16).size(), 2u);
}

TEST_F(InterpreterTest, ShortClockRecordIsIgnored) {
  clock.now = Pc(2004, 10, 12, 14, 5, 9, 2);
  // August 2002 would trigger a time write if the record were accepted, so silence proves that the
  // missing weekday byte stops it.
  Bytes shortMsg = ClockMsg(2, 8, 20, 9, 30, 0, 3);
  shortMsg.pop_back();
  Dispatch(shortMsg);
  Dispatch({5});
  EXPECT_EQ(clock.setCalls, 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(events.broadcasts.empty());
  // A longer record is taken, and passed on whole.
  Bytes longer = ClockMsg(4, 10, 12, 14, 5, 0, 3);
  longer.push_back(0x77);
  Dispatch(longer);
  EXPECT_EQ(events.broadcasts, (std::vector<Message>{{16, Data(longer)}}));
}

TEST_F(InterpreterTest, ClockArrivingOverTheWire) {
  clock.now = Pc(2004, 10, 12, 14, 5, 9, 2);
  // Here the link reads the device by itself from the loop, instead of being handed the bytes by
  // Dispatch().
  StartSupervision();
  dev->Feed(PbxFrame(5, ClockMsg(2, 8, 20, 9, 30, 0, 3)));
  loop.RunFor(50);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x03, 0x09, 0x00, 0x14, 0x09, 0x05, 0x14, 0x12, 0x10, 0x04, 0x03}));
  // The frame's acknowledgement went out before the time write.
  ASSERT_FALSE(peer.items.empty());
  // The items list keeps single bytes and frames in the order written, so entry 0 shows what left
  // first.
  EXPECT_FALSE(peer.items[0].isFrame);
  EXPECT_EQ(peer.items[0].byte, 0xFF);
}

}  // namespace
}  // namespace vorn::test
