/*
 * Sends commands 0x50 to 0x54 over a logged-on connection and compares the frames that reach the
 * PBX peer with the expected ones. The simple commands run from a table, where an empty frame list
 * means the payload must be dropped. Command 0x54 takes simulated time, so its tests pump the loop
 * in steps and change the mirror's tables in between.
 */
#include <gtest/gtest.h>

#include "tests/appcmd/command_fixture.h"

namespace vorn::test {

// gtest uses this to show a Frame when a comparison fails. The int casts matter, as the bytes
// would otherwise be streamed as characters.
inline void PrintTo(const Frame& f, std::ostream* os) {
  *os << "type " << int(f.type) << " [";
  for (std::uint8_t b : f.payload) *os << ' ' << int(b);
  *os << " ]";
}

namespace {

using Frames = std::vector<Bytes>;

class FeatureCommandsTest : public CommandFixture {
 protected:
  // The tables must count as loaded before the log-on, which is refused until then. ForgetPbx
  // comes last so that frames from the setup don't show up in a test.
  FeatureCommandsTest() {
    TablesLoaded();
    a = &Connect();
    LogOn(*a);
    Config(34) = 8;
    ForgetPbx();
  }

  // Moves the seen mark first, so the result holds only frames written within `ms` of this
  // command. Replies stay with the client until Take.
  Frames Run(std::uint8_t code, const Bytes& payload, std::uint32_t ms = 50) {
    ForgetPbx();
    Send(*a, code, payload);
    Pump(ms);
    return PbxFrames();
  }

  // What c got since the last look.
  std::vector<Frame> Take(TestClient& c) {
    std::vector<Frame> got = Got(c);
    Forget(c);
    return got;
  }

  TestClient* a = nullptr;
};

// The expected number frame: a flag byte, sl, then ten bytes of digits packed two to a byte and
// filled up with zeros. sl is the payload's first byte times 32 plus the digit count: 2 and five
// digits give 2 * 32 + 5 = 0x45. A digit 0 is packed as A, which keeps it apart from a blank, so
// "09" becomes 0xA9.
Bytes Number(std::uint8_t f, std::uint8_t sl, const Bytes& packed) {
  Bytes r = {0x03, 0x10, f, sl};
  r.insert(r.end(), packed.begin(), packed.end());
  r.resize(14, 0);
  return r;
}

TEST_F(FeatureCommandsTest, CommandsReachThePbxAfterTheirChecks) {
  struct Case {
    const char* name;
    std::uint8_t code;
    Bytes payload;
    Frames pbx;
  };
  const Bytes digits25 = Text("1234567890123456789012345");
  Bytes long51 = {1};
  long51.insert(long51.end(), digits25.begin(), digits25.end());
  long51.push_back(0);
  const Case cases[] = {
      {"line and party", 0x50, {0x3F, 0x60}, {{0x03, 0x11, 0x3F, 0x60}}},
      {"line and any party", 0x50, {0x3F, 0xFF}, {{0x03, 0x11, 0x3F, 0xFF}}},
      {"line above 0x3F", 0x50, {0x40, 0}, {}},
      {"party above 0x60", 0x50, {0x3F, 0x61}, {}},
      {"line without party", 0x50, {5}, {}},
      {"five digits", 0x51, {2, '1', '2', '3', '4', '5', 0}, {Number(0x00, 0x45, {0x12, 0x34, 0x50})}},
      {"flagged number", 0x52, {0, '0', '9', 0}, {Number(0x80, 0x02, {0xA9})}},
      {"25 digits: the first 20", 0x51, long51,
       {Number(0x00, 32 + 20, {0x12, 0x34, 0x56, 0x78, 0x9A, 0x12, 0x34, 0x56, 0x78, 0x9A})}},
      {"text without its 0 ends with the frame", 0x51, {0, '7', '7'}, {Number(0x00, 2, {0x77})}},
      {"not a digit is a blank", 0x51, {0, '1', 'x', '2', 0}, {Number(0x00, 3, {0x10, 0x20})}},
      {"empty text", 0x51, {3, 0, '1'}, {}},
      {"no text", 0x52, {3}, {}},
      {"line command", 0x53, {9}, {{0x03, 0x0F, 9}}},
      {"line command without its byte", 0x53, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code, c.payload), c.pbx) << c.name;
  // Neither the accepted nor the dropped commands are answered.
  EXPECT_EQ(Take(*a), std::vector<Frame>{});
}

TEST_F(FeatureCommandsTest, HandOnWaitsForTheLineThenReleasesAndArmsTheIdleAction) {
  struct Case {
    const char* name;
    Bytes payload;
    std::uint8_t armed;
  };
  // 0xEE arms nothing, while a line number ends up in onIdleAction.
  const Case cases[] = {{"plain release", {12, 0xEE}, 0}, {"pick up line 7", {12, 7}, 7}};
  for (const Case& c : cases) {
    m().extensionStateTable[12].line = party::kNone;  // no line: the full 1200 ms
    m().extensionStateTable[12].onIdleAction = party::kNone;
    EXPECT_EQ(Run(0x54, c.payload, 20), (Frames{{0x05, 12, 2, 0xFC, 8}})) << c.name;
    // This makes 1170 ms since the command, still inside the wait; the next 100 ms lead past its
    // end.
    Pump(1150);
    EXPECT_EQ(PbxFrames().size(), 1u) << c.name;
    Pump(100);
    EXPECT_EQ(PbxFrames().back(), (Bytes{0x03, 0x1F, 12, 0xFD})) << c.name;
    EXPECT_EQ(m().extensionStateTable[12].onIdleAction, c.armed) << c.name;
  }
}

TEST_F(FeatureCommandsTest, HandOnGoesOnAsSoonAsTheLineRingsAndHoldsTheConnectionsLaterCommands) {
  m().extensionStateTable[12].line = 9;
  m().lineTable[9].lineState = 0x11;
  ForgetPbx();
  Send(*a, 0x54, {12, 0xEE});
  Send(*a, 0x0C);  // a query: answered only once 0x54 has ended
  Pump(300);
  EXPECT_EQ(PbxFrames().size(), 1u);
  EXPECT_EQ(Take(*a), std::vector<Frame>{});
  // Ends the wait long before 1200 ms: the release goes out and the held query gets its answer.
  m().lineTable[9].lineState = 0x40;
  Pump(50);
  EXPECT_EQ(PbxFrames().back(), (Bytes{0x03, 0x1F, 12, 0xFD}));
  const std::vector<Frame> got = Take(*a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 0);
}

TEST_F(FeatureCommandsTest, HandOnWithAPartyOrLineItCannotTakeIsDropped) {
  struct Case {
    const char* name;
    Bytes payload;
  };
  const Case cases[] = {
      {"party 0x60", {0x60, 0xEE}},
      {"party above", {0x90, 0xEE}},
      {"line whose key would wrap", {12, 0x40}},
      {"line 0xFF", {12, 0xFF}},
      {"cut short", {12}},
  };
  for (const Case& c : cases) {
    // 1300 ms outlasts the full wait, so a release sent late would be caught too.
    EXPECT_EQ(Run(0x54, c.payload, 1300), Frames{}) << c.name;
    EXPECT_EQ(m().extensionStateTable[12].onIdleAction, party::kNone) << c.name;
  }
  // A special line above 0x3F is picked up as 0x80 + line: it is taken.
  m().specialLineList[0] = 0x45;
  m().specialLineCount = 1;
  // Two frames: the keys and the release. This case arms party 12, so it has to follow the loop,
  // which expects nothing armed.
  EXPECT_EQ(Run(0x54, {12, 0x45}, 1300).size(), 2u);
  EXPECT_EQ(m().extensionStateTable[12].onIdleAction, 0x45);
}

}  // namespace
}  // namespace vorn::test
