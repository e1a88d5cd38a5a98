/*
 * Decodes hand-made event messages and checks three results against each other: the mirror's line
 * and extension tables, the broadcasts to the applications, and the frames sent back to the PBX.
 * Most cases call the decoder directly with bare records, so framing plays no part; a few, and the
 * call flow at the end, feed whole frames through the receive path. Table-driven tests rebuild the
 * link for each case, because the sequence check, the tables and the recorded broadcasts all carry
 * over from one message to the next. State is laid down after the rebuild and before the message,
 * never the other way round.
 */
#include <cstring>
#include <functional>

#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

using Message = RecordingEvents::Message;

// Fills the empty party places of a line record and also ends a party status list.
constexpr PartyCode BB = 0xBB;
constexpr PartyCode CE = 0xCE;
constexpr PartyCode C5 = 0xC5;
constexpr PartyCode T = 0x90;  // a line party (line 16)
constexpr PartyCode kOwn = 30;
constexpr std::uint8_t L = 5;
// The data of the frame with which the server asks the PBX for its state again after a gap in the
// sequence numbers.
const Bytes kResync = {0x03, 0x16};

using line_record::Long;
using line_record::Short;

// Puts several records into one message, which is how the tests check that the walk finds the
// start of the next record after applying, skipping or ignoring one.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class EventStreamTest : public LinkFixture {
 protected:
  // The peer has to acknowledge, or the first frame would stay in flight and Sent() would run to
  // its limit. The own extension is set by hand since no report-in arrives here.
  void SetUp() override {
    ASSERT_TRUE(OpenLink());
    AckEverything();
    m().ownExtension = kOwn;
  }
  // The recorder is replaced last, so nothing that building and opening the link broadcast is left
  // in it; the new recorder needs its loop pointer set again.
  void Rebuild(const BuildProfile& profile = kVorn53) {
    Build(profile);
    SetUp();
    events = RecordingEvents();
    events.loop = &loop;
  }
  Mirror& m() { return link->mirror; }
  EventStream& stream() { return link->stream; }
  void Decode(const Bytes& data) { stream().DecodeEventMessage(data.data(), static_cast<std::uint16_t>(data.size())); }
  // Lets the queue run empty first, for at most 5000 ms, and then returns the data of every frame
  // the peer has received on this link, not just those since the last call.
  std::vector<Bytes> Sent() {
    loop.RunUntil([&] { return link->tx.IsEmpty() && !link->tx.FrameInFlight(); }, 5000);
    return peer.FrameData();
  }
  // Counts over the whole life of the link, so a later expectation of 1 means that no further
  // request was sent.
  int ResyncRequests() {
    int n = 0;
    for (const Bytes& f : Sent()) n += f == kResync;
    return n;
  }
  // Each byte holds two digits: a count of 4 with 0x12 and 0x34 is the number 1234. The rest is
  // zeroed so that leftovers cannot pass for digits.
  void Digits(std::uint8_t n, std::uint8_t count, std::uint8_t d0, std::uint8_t d1) {
    LineRecord& r = m().lineTable[n];
    r.digitCount = count;
    std::memset(r.digits, 0, sizeof r.digits);
    r.digits[0] = d0;
    r.digits[1] = d1;
  }
  std::vector<std::uint8_t> Types() const {
    std::vector<std::uint8_t> out;
    for (const auto& b : events.broadcasts) out.push_back(b.type);
    return out;
  }
  // The line record as applications receive it: short form.
  static Bytes ShortForm(std::uint8_t line, PartyCode a, PartyCode b, PartyCode c, std::uint8_t state) {
    // The message has 30 bytes: line, three parties, state, then lineInfo, the digit count, the
    // digits from byte 7 and two attributes in bytes 28 and 29. Without call data everything after
    // the state is 0.
    Bytes r(30, 0);
    r[0] = line;
    r[1] = a;
    r[2] = b;
    r[3] = c;
    r[4] = state;
    return r;
  }
};

TEST_F(EventStreamTest, SequenceCheck) {
  struct Case {
    const char* name;
    bool armed;
    std::uint8_t expectedBefore;  // before the message's own increment
    Bytes msg;
    bool resync;
    bool armedAfter;
    std::uint8_t expectedAfter;
  };
  // Every message first adds one to the expected number, so from 6 a check with 7 fits. 6 is one
  // behind, taken as a repetition, and moves the expectation back to 6. 8 and 9 are ahead: the
  // request goes out, the check is disarmed and the expectation stays at 7. From 255 the increment
  // gives 0.
  const std::vector<Case> cases = {
      {"the next number passes", true, 6, {0xB1, 7}, false, true, 7},
      {"a repeated message passes", true, 6, {0xB1, 6}, false, true, 6},
      {"a gap asks for the state again", true, 6, {0xB1, 9}, true, false, 7},
      {"one lost message is a gap", true, 6, {0xB1, 8}, true, false, 7},
      {"numbers wrap", true, 255, {0xB1, 0}, false, true, 0},
      {"the first check arms", false, 6, {0xB1, 40}, false, true, 40},
      {"a set record arms", false, 6, {0xB0, 100}, false, true, 100},
      {"a set record moves an armed check", true, 6, {0xB0, 100, 0xB1, 100}, false, true, 100},
      {"a message without a check record", true, 6, {0x3E}, false, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    // Set after Rebuild(), which makes a new stream and would otherwise wipe the prepared state.
    stream().eventSeqSynced = c.armed;
    stream().eventSeqExpected = c.expectedBefore;
    Decode(c.msg);
    EXPECT_EQ(ResyncRequests(), c.resync ? 1 : 0);
    EXPECT_EQ(stream().eventSeqSynced, c.armedAfter);
    EXPECT_EQ(stream().eventSeqExpected, c.expectedAfter);
    // After a request the stream holds off for 20 messages, so that the messages on their way do
    // not cause a request each.
    EXPECT_EQ(stream().resyncHoldoff, c.resync ? 20u : 0u);
  }
}

TEST_F(EventStreamTest, RepeatedMessagesInARow) {
  stream().eventSeqSynced = true;
  stream().eventSeqExpected = 6;
  // Traced from 6: the first 7 fits; the second finds 8 expected, is one behind and sets 7 again;
  // then 8 and 9 fit. If the repetition did not move the expectation back, the 8 would meet 9.
  for (const Bytes& msg : {Bytes{0xB1, 7}, Bytes{0xB1, 7}, Bytes{0xB1, 8}, Bytes{0xB1, 9}}) Decode(msg);
  EXPECT_EQ(ResyncRequests(), 0);
  EXPECT_EQ(stream().eventSeqExpected, 9);
}

TEST_F(EventStreamTest, ResyncHoldOff) {
  stream().eventSeqSynced = true;
  stream().eventSeqExpected = 6;
  Decode({0xB1, 9});
  ASSERT_EQ(ResyncRequests(), 1);
  // The next 19 messages pass unchecked, with or without check records.
  for (int i = 1; i <= 19; ++i) Decode(i % 2 ? Bytes{0xB1, 200} : Bytes{0x3E});
  // The hold-off has gone from 20 to 1. The checks with 200 among these messages neither ask again
  // nor arm the check.
  EXPECT_EQ(ResyncRequests(), 1);
  EXPECT_FALSE(stream().eventSeqSynced);
  // The 20th re-arms the check with its value.
  Decode({0xB1, 50});
  EXPECT_TRUE(stream().eventSeqSynced);
  EXPECT_EQ(stream().eventSeqExpected, 50);
  Decode({0xB1, 51});
  EXPECT_EQ(ResyncRequests(), 1);
  // And the check works again.
  Decode({0xB1, 99});
  // 51 was accepted, so 52 is expected and 99 is a gap; with the hold-off used up this one asks
  // again.
  EXPECT_EQ(ResyncRequests(), 2);
}

TEST_F(EventStreamTest, ResyncRequestOverTheWire) {
  // Needed because the frames below come in through the receive poll, not through a direct call of
  // the decoder.
  StartSupervision();
  dev->Feed(PbxFrame(5, {1, 0xB0, 10}));
  loop.RunFor(30);
  dev->Feed(PbxFrame(5, {1, 0xB1, 12}));
  loop.RunFor(30);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kResync}));
  // Both frames were acknowledged, the one with the gap as well: 10 was set, the next message
  // expects 11 and carries 12, which is a matter for the event stream and not for the link.
  EXPECT_EQ(peer.SinglesOf(0xFF), 2);
  // A link reset disarms the check.
  stream().eventSeqSynced = true;
  link->rx.ResetPbxLink();
  EXPECT_FALSE(stream().eventSeqSynced);
}

TEST_F(EventStreamTest, LineClear) {
  struct Case {
    std::uint8_t line;
    std::uint8_t stateBefore;
    std::uint8_t stateAfter;
  };
  const std::vector<Case> cases = {
      {40, 0x87, 3}, {50, 0x87, 0}, {46, 0x80, 3}, {47, 0x80, 0}, {5, 0x44, 0},
      {5, 3, 0},     {5, 0, 0},     {0, 0x43, 0}, {63, 0x88, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << int(c.line) << " state " << int(c.stateBefore));
    Rebuild();
    Line(c.line, 10, 20, 21, c.stateBefore);
    Digits(c.line, 4, 0x12, 0x34);
    Put(10, 0x24, c.line);
    Put(20, 0x23, 9);            // moved to another line: left alone
    Put(21, 0x40, party::kNone);  // on no line: idle
    Decode({c.line});
    const LineRecord& r = m().lineTable[c.line];
    EXPECT_EQ(r.lineState, c.stateAfter);
    EXPECT_EQ(r.partyA, BB);
    EXPECT_EQ(r.partyB, BB);
    EXPECT_EQ(r.partyC, BB);
    EXPECT_EQ(r.digitCount, 0);
    EXPECT_EQ(m().GetExtensionState(10), 0);
    EXPECT_EQ(m().GetExtensionLine(10), party::kNone);
    EXPECT_EQ(m().GetExtensionState(20), 0x23);
    EXPECT_EQ(m().GetExtensionLine(20), 9);
    EXPECT_EQ(m().GetExtensionState(21), 0);
    // The applications hear of a clear when the line state changes. In the case {5, 0, 0} it does
    // not, so nothing is told, although the parties and the digits were cleared all the same.
    if (c.stateAfter == c.stateBefore) {
      EXPECT_TRUE(events.broadcasts.empty());
    } else {
      EXPECT_EQ(events.broadcasts, (std::vector<Message>{{12, ShortForm(c.line, BB, BB, BB, c.stateAfter)}}));
    }
  }
}

TEST_F(EventStreamTest, LineResetList) {
  Line(5, 10, 20, BB, 0x44);
  Digits(5, 4, 0x12, 0x34);
  Line(6, 11, BB, BB, 0x40);
  Decode({0x90, 0x05, 0x86, 0xEE});
  EXPECT_EQ(m().lineTable[5].lineState, 1);
  EXPECT_EQ(m().lineTable[5].partyA, BB);
  EXPECT_EQ(m().lineTable[5].partyB, BB);
  EXPECT_EQ(m().lineTable[5].digitCount, 0);
  EXPECT_EQ(m().lineTable[6].lineState, 0);
  EXPECT_EQ(m().lineTable[6].partyA, BB);
  EXPECT_EQ(events.broadcasts, (std::vector<Message>{{8, {0x05, 0x86}}}));

  // An empty list says nothing.
  events.broadcasts.clear();
  Decode({0x90, 0xEE});
  EXPECT_TRUE(events.broadcasts.empty());

  // A line beyond the table is left out, of the mirror and of the message.
  Decode({0x90, 0x40, 0x07, 0xFF, 0xEE});
  EXPECT_EQ(m().lineTable[7].lineState, 1);
  EXPECT_EQ(events.broadcasts, (std::vector<Message>{{8, {0x07}}}));

  // Entries past the 52 that the message holds are left out.
  events.broadcasts.clear();
  Bytes list = {0x90};
  for (int line = 1; line <= 60; ++line) list.push_back(static_cast<std::uint8_t>(line));
  list.push_back(0xEE);
  list.push_back(0x09);  // the walk goes on after the list: line 9 cleared
  Line(9, 12, BB, BB, 0x40);
  Decode(list);
  EXPECT_EQ(m().lineTable[52].lineState, 1);
  // The entries past the 52nd are left out of the mirror as well, so the applications and the
  // tables agree on which lines were reset.
  EXPECT_EQ(m().lineTable[53].lineState, 0);
  EXPECT_EQ(m().lineTable[60].lineState, 0);
  ASSERT_EQ(events.broadcasts.size(), 2u);
  EXPECT_EQ(events.broadcasts[0].type, 8);
  // Skips the record's first byte and takes the 52 entries behind it.
  EXPECT_EQ(events.broadcasts[0].payload, Bytes(list.begin() + 1, list.begin() + 53));
  EXPECT_EQ(events.broadcasts[1], (Message{12, ShortForm(9, BB, BB, BB, 0)}));
}

TEST_F(EventStreamTest, SpecialLineList) {
  Decode({0xA0, 0x85, 0x0A, 0xEE});
  EXPECT_EQ(m().specialLineCount, 2);
  EXPECT_EQ(m().specialLineList[0], 0x05);
  EXPECT_EQ(m().specialLineList[1], 0x8A);
  EXPECT_EQ(m().IsSpecialLine(10), 1);
  EXPECT_EQ(events.broadcasts, (std::vector<Message>{{1, {0x05, 0x8A}}}));

  // An empty list is news too.
  Decode({0xA0, 0xEE});
  EXPECT_EQ(m().specialLineCount, 0);
  EXPECT_EQ(m().IsSpecialLine(10), 0);
  ASSERT_EQ(events.broadcasts.size(), 2u);
  EXPECT_EQ(events.broadcasts[1], (Message{1, {}}));

  // A list longer than the table keeps its first 92 entries.
  Bytes list = {0xA0};
  // The values stay between 0x80 and 0xBB, so none of the hundred can be mistaken for the end mark
  // 0xEE.
  for (int i = 0; i < 100; ++i) list.push_back(static_cast<std::uint8_t>(0x80 + i % 60));
  list.push_back(0xEE);
  Decode(list);
  EXPECT_EQ(m().specialLineCount, 92);
  ASSERT_EQ(events.broadcasts.size(), 3u);
  EXPECT_EQ(events.broadcasts[2].payload.size(), 92u);
  // The last entry kept was sent as 0x80 + 31 and is stored without bit 7 as 31, which is 91
  // modulo 60.
  EXPECT_EQ(events.broadcasts[2].payload[91], 91 % 60);
}

TEST_F(EventStreamTest, PartyStatusLists) {
  struct Case {
    std::uint8_t first;
    std::uint8_t state;
  };
  // The low four bits of the first byte choose the state, and bits 4 and 5 do not matter: 0x81 and
  // 0x91 both give 3. 0x90, 0xA0, 0xB0 and 0xB1 are missing here because they begin other records.
  const std::vector<Case> cases = {{0x80, 0x00}, {0x81, 0x03}, {0x82, 0x02}, {0x83, 0x89}, {0x84, 0x10},
                                   {0x91, 0x03}, {0xA2, 0x02}, {0xB3, 0x89}, {0xBF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first byte " << int(c.first));
    Rebuild();
    Put(10, 0x24, 5);
    Put(20, 0x23, 5);
    Decode({c.first, 10, 20, 0xBB});
    if (c.first == 0xBF) {
      // Selectors 6-15 name no state: the list is skipped.
      EXPECT_EQ(m().GetExtensionState(10), 0x24);
      EXPECT_TRUE(events.broadcasts.empty());
      continue;
    }
    for (PartyCode p : {10, 20}) {
      EXPECT_EQ(m().GetExtensionState(p), c.state);
      // The list takes a party off its line even though the line's own record is not touched.
      EXPECT_EQ(m().GetExtensionLine(p), party::kNone);
    }
    EXPECT_EQ(events.broadcasts, (std::vector<Message>{{17, {10, c.state}}, {17, {20, c.state}}}));
  }
}

TEST_F(EventStreamTest, OthersOffLeavesTheOwnExtension) {
  m().ownExtension = 11;
  Put(10, 0x24, 5);
  Put(11, 0x23, 5);
  // Selector 5 puts the others into state 0x80 but tells the applications 0x4B, for the own
  // extension too. That one keeps its state and line, so a call it is in survives the list.
  Decode({0x85, 10, 11, 0xBB});
  EXPECT_EQ(m().GetExtensionState(10), 0x80);
  EXPECT_EQ(m().GetExtensionLine(10), party::kNone);
  EXPECT_EQ(m().GetExtensionState(11), 0x23);
  EXPECT_EQ(m().GetExtensionLine(11), 5);
  EXPECT_EQ(events.broadcasts, (std::vector<Message>{{17, {10, 0x4B}}, {17, {11, 0x4B}}}));
}

TEST_F(EventStreamTest, UndefinedPartySelectorIsSkippedAndTheWalkGoesOn) {
  Put(10, 0x24, 5);
  Decode(Cat({{0x86, 10, 0xBB}, Short(L, 20, 21, BB, BB, 0)}));
  EXPECT_EQ(m().GetExtensionState(10), 0x24);
  EXPECT_EQ(m().lineTable[L].lineState, 0x40);
  EXPECT_EQ(Types(), (std::vector<std::uint8_t>{12}));
}

// One case per kind of line record (and per branch of the kinds that have
// several), on line 5 with the server's own extension 30.
TEST_F(EventStreamTest, EveryLineRecordKind) {
  // The state and line an extension must have after the record; a party that was not affected is
  // listed with its old values, or with state 0 and no line.
  struct PartyIs {
    PartyCode p;
    std::uint8_t state;
    std::uint8_t line;
  };
  // Most checks compare the line's state and three parties, then the extensions, then the
  // broadcasts in order. An empty types list asserts that nothing was told.
  struct Case {
    const char* name;
    std::function<void()> setup;
    Bytes record;
    std::uint8_t state;
    PartyCode a, b, c;
    std::vector<PartyIs> parties;
    std::vector<std::uint8_t> types;  // broadcasts in order
    bool held = false;
    // A case with a long record and a count of 0 asserts that the call data was not taken, as in
    // kinds 2 and 4 between extensions; 4 means that it was.
    int digitCount = -1;  // checked when not -1
  };
  const std::uint8_t EE = party::kNone;
  auto call = [this] {  // 10 calling 20 on line 5
    Line(L, 10, 20, BB, 0x40);
    Put(10, 0x20, L);
    Put(20, 0x40, L);
  };
  auto trunkCall = [this] {  // 10 talking on a trunk
    Line(L, 10, T, BB, 0x44);
    Put(10, 0x24, L);
  };
  auto threeParty = [this] {
    Line(L, 10, 20, 21, 0x43);
    Put(10, 0x23, L);
    Put(20, 0x43, L);
    Put(21, 0x43, L);
  };
  auto huntGroup1 = [this] {
    std::uint8_t* row = m().groupTable[0];
    std::memset(row, 0xFF, Mirror::kGroupBytes);
    row[1] = 21;
    row[2] = 22;
    row[3] = 100;  // not an extension
    row[4] = kOwn;
    Put(22, 0x23, 9);
    Line(9, 22, BB, BB, 0x20);
  };
  // In the plain call of kind 0 the caller gets 0x20 and the called party 0x40. The low digit
  // follows the sort of call: 1 with CE, 2 with C5, 3 with an extension as third party and 4 with
  // a trunk, so 0x24 and 0x44 belong together. A change of the own extension is told as type 6
  // before the line's type 12.
  const std::vector<Case> cases = {
      {"0 rings an idle extension", nullptr, Short(L, 10, 20, BB, BB, 0), 0x40, 10, 20, BB,
       {{10, 0x20, L}, {20, 0x40, L}}, {12}},
      {"0 from the own extension", nullptr, Short(L, kOwn, 20, BB, BB, 0), 0x20, kOwn, 20, BB,
       {{kOwn, 0x20, L}, {20, 0x40, L}}, {6, 12}},
      {"0 to a hunt group rings its idle members and the own extension", huntGroup1, Short(L, 10, 113, BB, BB, 0), 0x40,
       10, 113, BB, {{10, 0x20, L}, {21, 0x40, L}, {22, 0x23, 9}, {100, 0, EE}, {kOwn, 0x40, L}}, {6, 12}},
      {"0 to an extension busy on its own call", [this] { Put(20, 0x20, 9); Line(9, 20, BB, BB, 0x20); },
       Short(L, 10, 20, BB, BB, 0), 0x40, 10, 20, BB, {{10, 0x20, L}, {20, 0x20, 9}}, {12}},
      // Ringing already, for a call on a line without the class bit: it stays
      // ringing there (adding the bit would have shown it in conversation).
      {"0 to an extension ringing on a line without the class bit",
       [this] { Put(20, 0x40, 9); Line(9, kOwn, 20, BB, 0x20); }, Short(L, 10, 20, BB, BB, 0), 0x40, 10, 20, BB,
       {{10, 0x20, L}, {20, 0x40, 9}}, {12}},
      {"0 from marker CE", nullptr, Long(L, CE, 20, BB, BB, 0), 0x41, CE, 20, BB, {{20, 0x41, L}}, {12}, false, 4},
      {"0 with marker C5 second", nullptr, Long(L, 10, C5, BB, BB, 0), 0x42, 10, C5, BB, {{10, 0x42, L}}, {12}, false,
       4},
      {"0 with marker C5 first", nullptr, Long(L, C5, 20, BB, BB, 0), 0x42, C5, 20, BB, {{20, 0x42, L}}, {12}, false,
       4},
      {"0 with a trunk third party", nullptr, Short(L, 10, 20, T, BB, 0), 0x44, 10, 20, T,
       {{10, 0x24, L}, {20, 0x44, L}}, {12}},
      {"0 with an extension third party", nullptr, Short(L, 10, 20, 21, BB, 0), 0x43, 10, 20, 21,
       {{10, 0x23, L}, {20, 0x43, L}, {21, 0, EE}}, {12}},
      {"0 releases the parties no longer named", [&] { threeParty(); Put(21, 0x23, 9); },
       Short(L, 10, 22, BB, BB, 0), 0x40, 10, 22, BB, {{10, 0x20, L}, {20, 0, EE}, {21, 0x23, 9}, {22, 0x40, L}},
       {12}},
      {"1 from marker CE", nullptr, Long(L, 10, CE, BB, BB, 1), 0x81, CE, 10, BB, {{10, 0x81, L}}, {12}, false, 4},
      {"1 with marker C5 and byte 7 0xFF", nullptr, Long(L, 10, C5, BB, BB, 1, 0xFF), 0x22, 10, C5, BB,
       {{10, 0x22, L}}, {12}, false, 4},
      {"1 with marker C5", nullptr, Long(L, 10, C5, BB, BB, 1), 0x82, 10, C5, BB, {{10, 0x82, L}}, {12}, false, 4},
      {"1 with marker C5, short: byte 7 as the line holds it", [this] { m().lineTable[L].attrA = 0xFF; },
       Short(L, 10, C5, BB, BB, 1), 0x22, 10, C5, BB, {{10, 0x22, L}}, {12}},
      {"1 between two parties", nullptr, Short(L, 10, 20, BB, BB, 1), 0x80, 10, 20, BB,
       {{10, 0x80, L}, {20, 0x80, L}}, {12}},
      {"18 as 1", nullptr, Short(L, 10, 20, BB, BB, 18), 0x80, 10, 20, BB, {{10, 0x80, L}, {20, 0x80, L}}, {12}},
      {"2 from marker CE", nullptr, Long(L, CE, 20, 21, BB, 2), 0x44, CE, 20, 21, {{20, 0x44, L}, {21, 0x84, L}},
       {12}, false, 4},
      {"2 with a trunk", nullptr, Long(L, 10, 20, T, BB, 2), 0x44, 10, 20, T, {{10, 0x24, L}, {20, 0x44, L}}, {12},
       false, 4},
      {"2 between extensions", nullptr, Long(L, 10, 20, 21, BB, 2), 0x43, 10, 20, 21,
       {{10, 0x23, L}, {20, 0x43, L}, {21, 0x83, L}}, {12}, false, 0},
      {"3 with a marker third party", nullptr, Long(L, 10, 20, CE, BB, 3), 0x84, 10, 20, CE,
       {{10, 0x84, L}, {20, 0x84, L}}, {12}, false, 4},
      {"3 between extensions", nullptr, Short(L, 10, 20, 21, BB, 3), 0x83, 10, 20, 21,
       {{10, 0x83, L}, {20, 0x83, L}, {21, 0x83, L}}, {12}},
      {"4 of extensions", nullptr, Long(L, 10, 20, 21, BB, 4), 0x85, 10, 20, 21,
       {{10, 0x85, L}, {20, 0x85, L}, {21, 0x85, L}}, {12}, false, 0},
      {"4 with a trunk", nullptr, Long(L, 10, 20, T, BB, 4), 0x86, 10, 20, T, {{10, 0x86, L}, {20, 0x86, L}}, {12},
       false, 4},
      {"5 keeps the old third party on its line", threeParty, Short(L, 10, 20, 22, BB, 5), 0x8A, 10, 20, 22,
       {{10, 0x8A, L}, {20, 0x43, L}, {21, 0x43, L}, {22, 0, EE}}, {12}},
      {"6 changes nothing", call, Long(L, 11, 12, 13, BB, 6), 0x40, 10, 20, BB, {{10, 0x20, L}, {11, 0, EE}}, {}},
      {"6 on a line in a bit-7 state still reports", [this] { Line(L, 10, 20, BB, 0x87); },
       Short(L, 11, 12, 13, BB, 6), 0x87, 10, 20, BB, {}, {12}},
      {"13 changes nothing", call, Short(L, 11, 12, 13, BB, 13), 0x40, 10, 20, BB, {}, {}},
      {"14 changes nothing", call, Short(L, 11, 12, 13, BB, 14), 0x40, 10, 20, BB, {}, {}},
      {"7 holds", trunkCall, Long(L, T, BB, BB, 10, 7), 0x87, T, BB, 10, {{10, 0, EE}}, {12}, true, 4},
      {"7 to the own extension connects", nullptr, Short(L, 10, kOwn, BB, 21, 7), 0x47, 10, kOwn, BB,
       {{10, 0x20, L}, {kOwn, 0x40, L}}, {6, 12}},
      {"7 with the own extension twice holds", nullptr, Short(L, 10, kOwn, BB, kOwn, 7), 0x87, 10, kOwn, kOwn,
       {{10, 0, EE}}, {12}, true},
      {"8 on a trunk line", [this] { Line(L, T, 10, BB, 0x44); Put(10, 0x24, L); }, Short(L, 20, 21, BB, BB, 8), 3, 20,
       21, BB, {{10, 0x24, L}, {20, 0, EE}}, {2, 12}},
      {"8 on an extension line", call, Short(L, 21, 22, BB, BB, 8), 0x40, 10, 20, BB, {}, {2}},
      {"9", call, Long(L, 11, 12, 13, BB, 9), 0x8C, 10, 20, BB, {{11, 0, EE}}, {12}, false, 4},
      {"10", nullptr, Long(L, 10, 20, BB, BB, 10), 0x8C, 10, 20, BB, {{10, 0x4C, L}, {20, 0, EE}}, {12}, false, 4},
      {"11 with marker C5", call, Long(L, 10, C5, BB, BB, 11), 0x11, 10, C5, BB, {{10, 0x11, L}, {20, 0, EE}}, {12},
       false, 4},
      {"11", nullptr, Short(L, 10, 20, BB, BB, 11), 0x10, 10, 20, BB, {{10, 0x10, L}, {20, 0, EE}}, {12}},
      {"12", nullptr, Short(L, 10, 20, BB, BB, 12), 0x47, 10, 20, BB, {{10, 0x20, L}, {20, 0x40, L}}, {12}},
      {"15 dials a feature", nullptr, Short(L, 10, 20, BB, BB, 15), 0x40, 10, party::kFeature, BB,
       {{10, 0x20, L}, {20, 0, EE}}, {12}},
      {"17 as 15", nullptr, Short(L, 10, 20, 21, BB, 17), 0x43, 10, party::kFeature, 21, {{10, 0x23, L}}, {12}},
      {"16 parks from marker CE", trunkCall, Short(L, CE, 21, BB, 0x91, 16), 0x88, 10, 0x91, 21, {{10, 0x24, L}},
       {12}, true},
      {"16 parks", [&] { call(); }, Short(L, 10, 21, BB, 0x91, 16), 0x88, C5, 0x91, 10, {{10, 0, EE}, {20, 0x40, L}},
       {12}, true},
      {"16 parks with a line party first", call, Short(L, T, 21, BB, 0x91, 16), 0x88, C5, 0x91, 21, {{10, 0, EE}},
       {12}, true},
      {"19", call, Long(L, 10, 20, BB, BB, 19), 0x4C, 10, 20, BB, {}, {13, 12}, false, 4},
      {"20", call, Long(L, 10, 20, BB, BB, 20), 0, 10, 20, BB, {}, {14, 12}, false, 4},
      {"21 changes nothing", call, Short(L, 11, 12, 13, BB, 21), 0x40, 10, 20, BB, {}, {}},
      {"255 changes nothing", call, Short(L, 11, 12, 13, BB, 255), 0x40, 10, 20, BB, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    loop.RunFor(100);  // a tick count that is not 0
    if (c.setup) c.setup();
    // A stale value that no case may leave behind: kinds that hold or park write the present tick,
    // and all others give 0, even those that change neither the state nor the parties.
    m().lineTable[L].holdSince = 77;
    Decode(c.record);
    const LineRecord& r = m().lineTable[L];
    EXPECT_EQ(r.lineState, c.state);
    EXPECT_EQ(r.partyA, c.a);
    EXPECT_EQ(r.partyB, c.b);
    EXPECT_EQ(r.partyC, c.c);
    for (const PartyIs& p : c.parties) {
      EXPECT_EQ(m().GetExtensionState(p.p), p.state) << "party " << int(p.p);
      EXPECT_EQ(m().GetExtensionLine(p.p), p.line) << "party " << int(p.p);
    }
    EXPECT_EQ(Types(), c.types);
    EXPECT_EQ(r.holdSince, c.held ? loop.TickCount() : 0u);
    if (c.digitCount >= 0) {
      EXPECT_EQ(r.digitCount, c.digitCount);
    }
  }
}

TEST_F(EventStreamTest, AttendantOfferedACallIsQueued) {
  // Stored numbers are one higher than the party codes. The call offered to this attendant is
  // queued under its line, so the queue holds 5 and not the caller.
  m().LoadAttendantList("21,");  // party 20
  Decode(Short(L, 10, 20, BB, BB, 0));
  EXPECT_EQ(events.queuedCalls, (std::vector<std::uint8_t>{L}));
}

TEST_F(EventStreamTest, ShortAndLongFormsOfTheLineMessage) {
  // The call data a line holds before.
  LineRecord& r5 = m().lineTable[5];
  // Distinct values in every call data field, so that a single one overwritten by the short record
  // would be noticed.
  r5.attrA = 0xA1;
  r5.attrB = 0xA2;
  r5.lineInfo = 0xA3;
  Digits(5, 4, 0x56, 0x78);
  // A short record carries no call data: the long record after it in the
  // same message is not read into line 5.
  Decode(Cat({Short(5, CE, 20, BB, BB, 0), Long(6, CE, 21, BB, BB, 0)}));
  EXPECT_EQ(r5.lineState, 0x41);
  EXPECT_EQ(r5.attrA, 0xA1);
  EXPECT_EQ(r5.attrB, 0xA2);
  EXPECT_EQ(r5.lineInfo, 0xA3);
  EXPECT_EQ(r5.digitCount, 4);
  EXPECT_EQ(r5.digits[0], 0x56);

  Bytes full6(30, 0);
  full6[0] = 6;
  full6[1] = CE;
  full6[2] = 21;
  full6[3] = BB;
  full6[4] = 0x41;
  full6[5] = 0x33;
  full6[6] = 4;
  std::memcpy(full6.data() + 7, "1234", 4);
  full6[28] = 0x11;
  full6[29] = 0x22;
  EXPECT_EQ(events.Broadcasts(12), (std::vector<Message>{{12, ShortForm(5, CE, 20, BB, 0x41)}, {12, full6}}));

  // A long record fills what its n bytes carry.
  LineRecord& r7 = m().lineTable[7];
  Digits(7, 4, 0x56, 0x78);
  Decode({0xC7, 10, 20, BB, BB, 9, 3, 0xB1, 0xB2, 0xB3});
  EXPECT_EQ(r7.attrA, 0xB1);
  EXPECT_EQ(r7.attrB, 0xB2);
  EXPECT_EQ(r7.lineInfo, 0xB3);
  EXPECT_EQ(r7.digitCount, 4);
  EXPECT_EQ(r7.digits[0], 0x56);
  // A count with fewer digit bytes than before blanks the rest.
  Decode({0xC7, 10, 20, BB, BB, 9, 5, 0xB1, 0xB2, 0xB3, 6, 0x9A});
  EXPECT_EQ(r7.digitCount, 6);
  EXPECT_EQ(r7.digits[0], 0x9A);
  EXPECT_EQ(r7.digits[1], 0);
  // More than 14 bytes: the rest is skipped, and the walk goes on after it.
  Bytes longer = Long(7, 10, 20, BB, BB, 9);
  // The count goes from 14 to 16 to match the two bytes added behind; the first 14 are used and
  // the walk jumps over all 16.
  longer[6] = 16;
  longer.push_back(0x08);  // would be a line clear of line 8 if it were read as one
  longer.push_back(0x3F);
  longer.push_back(0x07);  // the line clear that follows
  Line(8, 12, BB, BB, 0x40);
  Decode(longer);
  EXPECT_EQ(m().lineTable[8].lineState, 0x40);
  EXPECT_EQ(r7.lineState, 3);  // it was in a bit-7 state
  EXPECT_EQ(r7.partyA, BB);
  EXPECT_EQ(events.broadcasts.back(), (Message{12, ShortForm(7, BB, BB, BB, 3)}));

  // A stored count above 20 is sent as 0.
  Decode({0xC9, 10, 20, BB, BB, 9, 4, 0, 0, 0, 25});
  // The mirror keeps the number as the PBX gave it; the limit applies when the message for the
  // applications is built.
  EXPECT_EQ(m().lineTable[9].digitCount, 25);
  EXPECT_EQ(events.broadcasts.back().payload[6], 0);
}

TEST_F(EventStreamTest, TruncatedRecordsAreNotApplied) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"short record", Bytes{0x45, 10, 20, BB, BB}},
      {"long record without its length", Bytes{0xC5, 10, 20, BB, BB, 0}},
      {"long record running over", [] {
         Bytes r = Long(L, 10, 20, BB, BB, 0);
         // The length byte still says 14 while 13 bytes follow.
         r.pop_back();
         return r;
       }()},
      {"line reset list without its end", Bytes{0x90, 0x05, 0x06}},
      {"special line list without its end", Bytes{0xA0, 0x85}},
      {"party list without its end", Bytes{0x80, 10, 20}},
      {"check without its number", Bytes{0xB1}},
      {"set without its number", Bytes{0xB0}},
  };
  for (const auto& [name, tail] : cases) {
    SCOPED_TRACE(name);
    Rebuild();
    Line(L, 11, BB, BB, 0x40);
    Put(10, 0x24, 9);
    Put(11, 0x20, L);
    m().specialLineCount = 1;
    m().specialLineList[0] = 0x09;
    Line(8, 12, BB, BB, 0x40);
    // A good record first: it is applied.
    Decode(Cat({{0xB0, 50, 0x08}, tail}));
    // The set record in front counts, and the check or set record without its number leaves the 50
    // alone.
    EXPECT_EQ(stream().eventSeqExpected, 50);
    EXPECT_EQ(m().lineTable[8].lineState, 0);
    EXPECT_EQ(events.broadcasts, (std::vector<Message>{{12, ShortForm(8, BB, BB, BB, 0)}}));
    EXPECT_EQ(m().lineTable[L].lineState, 0x40);
    EXPECT_EQ(m().lineTable[L].partyA, 11);
    EXPECT_EQ(m().lineTable[6].lineState, 0);
    EXPECT_EQ(m().GetExtensionState(10), 0x24);
    EXPECT_EQ(m().specialLineCount, 1);
    EXPECT_EQ(ResyncRequests(), 0);
  }
}

TEST_F(EventStreamTest, LineZeroRecordsDoNothingButItsClearDoes) {
  Line(0, 10, 20, BB, 0x43);
  Put(10, 0x23, 0);
  Decode(Cat({Short(0, 21, 22, BB, BB, 0), Long(0, 21, 22, BB, BB, 20)}));
  EXPECT_EQ(m().lineTable[0].lineState, 0x43);
  EXPECT_EQ(m().lineTable[0].partyA, 10);
  EXPECT_EQ(m().GetExtensionState(21), 0);
  EXPECT_TRUE(events.broadcasts.empty());
  // The direct call reports the same refusal with 0; the six bytes are one complete short record.
  EXPECT_EQ(link->stream.UpdateLine(Short(0, 21, 22, BB, BB, 0).data(), 6), 0);
  Decode({0x00});
  EXPECT_EQ(m().lineTable[0].lineState, 0);
  EXPECT_EQ(m().GetExtensionState(10), 0);
  EXPECT_EQ(events.broadcasts, (std::vector<Message>{{12, ShortForm(0, BB, BB, BB, 0)}}));
}

TEST_F(EventStreamTest, OlderBuildKeepsToItsLines) {
  Rebuild(kVorn31);
  m().ownExtension = kOwn;
  Decode(Cat({Short(45, 10, 20, BB, BB, 0), Short(46, 11, 21, BB, BB, 0), Long(63, 12, 22, BB, BB, 0),
              Bytes{0x2E}, Bytes{0x90, 46, 0x80 + 47, 44, 0xEE}}));
  EXPECT_EQ(m().lineTable[45].lineState, 0x40);
  EXPECT_EQ(m().GetExtensionState(20), 0x40);
  // The parties in the ignored records stay idle; otherwise an extension could be shown busy on a
  // line that this build does not hold.
  for (PartyCode p : {11, 12, 21, 22}) EXPECT_EQ(m().GetExtensionState(p), 0) << int(p);
  EXPECT_EQ(m().lineTable[44].lineState, 1);
  const std::vector<Message> expected = {{12, ShortForm(45, 10, 20, BB, 0x40)}, {8, {44}}};
  EXPECT_EQ(events.broadcasts, expected);
}

// The link as a whole: frames from the PBX through the receive path, a call
// from a trunk to the server's own extension ringing, answered, held and
// cleared, and what the applications are told at each step.
class CallFlowTest : public EventStreamTest {
 protected:
  // Notes the number of broadcasts before feeding the frame and returns those added in the 40 ms
  // after it, so each step can be compared alone and in order.
  std::vector<Message> Step(const Bytes& payload, std::uint8_t header = 5) {
    const std::size_t from = events.broadcasts.size();
    dev->Feed(PbxFrame(header, payload));
    loop.RunFor(40);
    return std::vector<Message>(events.broadcasts.begin() + static_cast<long>(from), events.broadcasts.end());
  }
};

TEST_F(CallFlowTest, CallRingingAnsweredHeldCleared) {
  // A trunk as a party is its line with bit 7 set: 0x80 + 3.
  const PartyCode trunk = 0x83;
  const std::uint8_t line = 3;
  StartSupervision();
  // The header of the report-in is the source of the own extension, and 30 comes from here and not
  // just from SetUp.
  EXPECT_EQ(Step({18}, kOwn), (std::vector<Message>{{23, {0}}}));
  EXPECT_EQ(m().ownExtension, kOwn);

  // Ringing: a call coming in on the line offered to the own extension,
  // with the caller's number.
  Bytes ring = {1, 0xB0, 1, 0xC3, CE, kOwn, BB, BB, 0, 14, 0x01, 0x02, 0x07, 7, 0x55, 0x51, 0x23, 0x40};
  // One type byte, two for the set record, seven up to and including the length, and the 14 bytes
  // it announces: 24 in all. The digits not written are 0.
  ring.resize(1 + 2 + 7 + 14, 0);
  Bytes ringing(30, 0);
  const Bytes head = {line, CE, kOwn, BB, 0x41, 0x07, 7, '5', '5', '5', '1', '2', '3', '4'};
  std::copy(head.begin(), head.end(), ringing.begin());
  ringing[28] = 0x01;
  ringing[29] = 0x02;
  EXPECT_EQ(Step(ring), (std::vector<Message>{{6, {0x41}}, {12, ringing}}));
  EXPECT_EQ(m().GetExtensionState(kOwn), 0x41);
  EXPECT_EQ(m().GetExtensionLine(kOwn), line);

  // Answered.
  EXPECT_EQ(Step({1, 0xB1, 2, 0x43, kOwn, trunk, trunk, BB, 0}),
            (std::vector<Message>{{6, {0x24}}, {12, ShortForm(line, kOwn, trunk, trunk, 0x44)}}));
  EXPECT_EQ(m().GetExtensionState(kOwn), 0x24);
  EXPECT_EQ(m().lineTable[line].digitCount, 7);  // the short record keeps the number

  // Held: the extension is free again, the call waits on the line.
  const platform::Tick heldAt = loop.TickCount();
  const auto held = Step({1, 0xB1, 3, 0x43, trunk, BB, BB, kOwn, 7});
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0], (Message{6, {0}}));
  // The record names the own extension fourth, and for a hold that party becomes the third of the
  // line, so the record still tells who held the call while the extension itself is on no line.
  EXPECT_EQ(held[1], (Message{12, ShortForm(line, trunk, BB, kOwn, 0x87)}));
  EXPECT_EQ(m().GetExtensionLine(kOwn), party::kNone);
  // The frame is fed after heldAt is taken and read some milliseconds later, so the exact tick is
  // not known here.
  EXPECT_GE(m().lineTable[line].holdSince, heldAt);

  // Cleared: the trunk stays busy until the PBX frees the line.
  EXPECT_EQ(Step({1, 0xB1, 4, line}), (std::vector<Message>{{12, ShortForm(line, BB, BB, BB, 3)}}));
  // Bit 7 in the entry gives state 0 and not 1, which is what releases the trunk from the state 3
  // left by the clear.
  EXPECT_EQ(Step({1, 0xB1, 5, 0x90, 0x80 + line, 0xEE}), (std::vector<Message>{{8, {0x80 + line}}}));
  EXPECT_EQ(m().lineTable[line].lineState, 0);

  // Every frame acknowledged; the sequence held throughout.
  EXPECT_EQ(peer.SinglesOf(0xFF), 6);
  // Covers a request for the state as well: the numbers 1 to 5 followed each other, so the server
  // had nothing to ask.
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(stream().eventSeqSynced);
}

}  // namespace
}  // namespace vorn::test
