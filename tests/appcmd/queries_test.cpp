/*
 * Checks the answers that a logged-on client gets to its query commands, using table contents
 * planted in the mirror. The fixture constructor writes parties, lines, digits and numbering
 * settings straight into the mirror, so the expected bytes follow from values set here. The first
 * test walks a table of commands over one connection and compares each reply byte for byte, the
 * cases without a reply included. The other two cover a list reply with its count and the routing
 * of a reply to the connection that asked.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/appcmd/command_fixture.h"

namespace vorn::test {
namespace {

class QueriesTest : public CommandFixture {
 protected:
  QueriesTest() {
    TablesLoaded();
    Mirror& mm = m();
    Config(26 + 1) = 3;   // extension numbers begin with 3
    Config(26 + 2) = 2;   // hunt groups with 2
    Config(26 + 5) = 6;
    Config(26 + 7) = 9;
    Config(26 + 8) = 10;  // the digit 0
    // Two digits per byte, high nibble first, with A for the digit 0: 0x31 0xA5 reads 3, 1, 0, 5.
    mm.extensionNumberTable[12][0] = 0x31;  // 3105 in digit coding
    mm.extensionNumberTable[12][1] = 0xA5;
    // Only the 2 is stored, behind F nibbles. The cases expect this entry as "92", where the 9
    // matches Config(26 + 7).
    mm.extensionNumberTable[30][0] = 0xFF;
    mm.extensionNumberTable[30][1] = 0xF2;
    // Here the 0 is a plain zero nibble instead of A, and the display case still expects "2105".
    mm.extensionNumberTable[40][0] = 0x21;
    mm.extensionNumberTable[40][1] = 0x05;
    mm.extensionStateTable[10].state = 0x23;
    mm.extensionStateTable[10].line = 5;
    mm.extensionStateTable[111].state = 7;
    LineRecord& l = mm.lineTable[5];
    l.partyA = 10;
    l.partyB = 0xC5;
    l.partyC = 0xBB;
    l.lineState = 0x43;
    l.lineInfo = 9;
    SetDigits(l, "08001234567890123456");  // 20 digits
    // digitCount becomes 21 while only 20 digits are packed; the query must then answer a single 0
    // instead of a truncated number.
    SetDigits(mm.lineTable[6], "123456789012345678901");  // 21: too many
    mm.lineTable[6].partyA = 0xCE;
    // The blank in the middle must survive packing and come back as a space.
    SetDigits(mm.lineTable[7], "12 0");
    mm.lineTable[63].lineState = 0x87;
    mm.lineTable[63].partyC = 17;
  }

  // Stores the full text length as the count, even above 20, but packs at most 20 digits so the
  // record is not overrun. Clearing the digits first keeps an earlier, longer number from showing
  // through.
  static void SetDigits(LineRecord& l, const std::string& text) {
    l.digitCount = static_cast<std::uint8_t>(text.size());
    std::memset(l.digits, 0, sizeof l.digits);
    PackDigits(l.digits, text.c_str(), std::min<std::size_t>(text.size(), 20));
  }
};

// Builds a reply of the command code followed by the text, without a terminator. Digit replies end
// in a zero byte, so those cases append '\0' themselves; display replies are four characters with
// no terminator.
Bytes Reply(std::uint8_t code, const std::string& text) {
  Bytes r(1 + text.size());
  r[0] = code;
  std::copy(text.begin(), text.end(), r.begin() + 1);
  return r;
}

TEST_F(QueriesTest, EachQueryAnswersItsExactReplyFromTheMirror) {
  TestClient& a = Connect();
  LogOn(a);
  // An index beyond its table is answered with zero, not with silence; only a missing argument
  // gets no reply. Hunt groups are parties counted from 112: "25" gives 112 + 5 = 0x75, and party
  // 120 is displayed as group 8, "28  ". A party on no line answers 0x6E, and a number that
  // matches nothing answers 0xFF.
  struct Case {
    const char* name;
    std::uint8_t code;
    Bytes payload;
    Bytes reply;  // empty: no reply at all
  } cases[] = {
      {"own extension", 0x00, {}, {0x00, 17}},
      {"state", 0x01, {10}, {0x01, 0x23}},
      {"state of the last party slot", 0x01, {111}, {0x01, 7}},
      {"state beyond the table", 0x01, {112}, {0x01, 0}},
      {"line of a party", 0x02, {10}, {0x02, 5}},
      {"line of a party on none", 0x02, {11}, {0x02, 0x6E}},
      {"line beyond the table", 0x02, {200}, {0x02, 0}},
      {"line state", 0x03, {5}, {0x03, 0x43}},
      {"line state of line 63", 0x03, {63}, {0x03, 0x87}},
      {"line state beyond the table", 0x03, {64}, {0x03, 0}},
      {"party A", 0x04, {5}, {0x04, 10}},
      {"party B", 0x05, {5}, {0x05, 0xC5}},
      {"party C", 0x06, {63}, {0x06, 17}},
      {"party C beyond the table", 0x06, {0xFF}, {0x06, 0}},
      {"20 digits", 0x07, {5}, Reply(0x07, std::string("08001234567890123456") + '\0')},
      {"21 digits", 0x07, {6}, {0x07, 0}},
      {"no digits", 0x07, {8}, {0x07, 0}},
      {"blank digits", 0x07, {7}, Reply(0x07, std::string("12 0") + '\0')},
      {"digits beyond the table", 0x07, {64}, {0x07, 0}},
      {"line info", 0x08, {5}, {0x08, 9}},
      {"line info after start", 0x08, {9}, {0x08, 255}},
      {"special lines, none", 0x09, {}, {0x09, 0}},
      {"hunt group 5", 0x0A, Text("25"), {0x0A, 0x75}},
      {"no hunt group 9", 0x0A, Text("29"), {0x0A, 0xFF}},
      {"extension 3105", 0x0A, Text("3105"), {0x0A, 12}},
      {"extension by text ended early", 0x0A, {'3', '1', '0', '5', 0, '9'}, {0x0A, 12}},
      {"unknown extension", 0x0A, Text("3999"), {0x0A, 0xFF}},
      {"special code 92", 0x0A, Text("92"), {0x0A, 30}},
      {"blank", 0x0A, Text(" 1"), {0x0A, 0xBB}},
      {"feature party", 0x0A, Text("0"), {0x0A, 0xDD}},
      {"no number", 0x0A, Text("x"), {0x0A, 0xFF}},
      {"display of an extension", 0x0B, {40}, Reply(0x0B, "2105")},
      {"display of a special code", 0x0B, {30}, Reply(0x0B, "92  ")},
      {"display of an unnamed port", 0x0B, {96}, {0x0B, 0, 0, 0, 0}},
      {"display of Corr", 0x0B, {106}, Reply(0x0B, "Corr")},
      {"display of hunt group 8", 0x0B, {120}, Reply(0x0B, "28  ")},
      {"display of Mode", 0x0B, {127}, Reply(0x0B, "Mode")},
      {"display of DISA", 0x0B, {0xFA}, Reply(0x0B, "DISA")},
      {"display of empty", 0x0B, {0xBB}, Reply(0x0B, "    ")},
      {"display of the feature party", 0x0B, {0xDD}, Reply(0x0B, "0   ")},
      {"display of a line", 0x0B, {0x85}, {0x0B, 0, 0, 0, 0}},
      {"no defined status", 0x0C, {}, {0x0C, 0}},
      {"marker C5 in party B", 0x0D, {5}, {0x0D, 1}},
      {"marker CE in party A", 0x0D, {6}, {0x0D, 1}},
      {"no marker", 0x0D, {7}, {0x0D, 0}},
      {"marker query of 0xEE", 0x0D, {0xEE}, {0x0D, 0}},
      {"marker beyond the table", 0x0D, {64}, {0x0D, 0}},
      // Arguments missing: nothing is answered from an earlier frame's bytes.
      {"state without its party", 0x01, {}, {}},
      {"digits without their line", 0x07, {}, {}},
      {"number without its text", 0x0A, {}, {}},
      {"display without its party", 0x0B, {}, {}},
  };
  for (const Case& c : cases) {
    Send(a, c.code, c.payload);
    Pump(5);
    const std::vector<Frame> got = Got(a);
    // All cases share one connection, so its frames are dropped after each case; otherwise the
    // next one would count them as its own.
    Forget(a);
    if (c.reply.empty()) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    // Stops the test here, because the checks below index the first frame.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].type, 0) << c.name;
    EXPECT_EQ(Hex(got[0].payload), Hex(c.reply)) << c.name;
  }
  EXPECT_TRUE(PbxFrames().empty());  // queries never talk to the PBX
}

TEST_F(QueriesTest, SpecialLineListIsAnsweredWithItsCount) {
  TestClient& a = Connect();
  LogOn(a);
  m().specialLineList[0] = 0x83;
  m().specialLineList[1] = 0x8A;
  // The test writes the list directly, so it must set the count itself. The count comes first in
  // the reply, followed by that many entries.
  m().specialLineCount = 2;
  Send(a, 0x09);
  Pump();
  ASSERT_EQ(Got(a).size(), 1u);
  EXPECT_EQ(Got(a)[0].payload, (Bytes{0x09, 2, 0x83, 0x8A}));
}

TEST_F(QueriesTest, RepliesGoOnlyToTheAskingConnectionWhateverItsSubscriptions) {
  TestClient& a = Connect();
  TestClient& b = Connect();
  LogOn(a);
  LogOn(b);
  Send(a, 0x70, {0, 0});  // a unsubscribes from type 0
  Pump();
  Send(a, 0x01, {10});
  Pump();
  // Exactly one frame also shows that the unsubscribe command itself was not answered.
  ASSERT_EQ(Got(a).size(), 1u);
  EXPECT_EQ(Got(a)[0].payload, (Bytes{0x01, 0x23}));
  // b is logged on and has not unsubscribed from anything, yet it must not see the reply meant for
  // a.
  EXPECT_TRUE(Got(b).empty());
}

}  // namespace
}  // namespace vorn::test
