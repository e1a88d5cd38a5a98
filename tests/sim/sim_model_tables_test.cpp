// The PBX model's tables, its answers to the mode command, table reads and
// writes, extension initialization and its clock.

#include <gtest/gtest.h>

#include "sim/sim_config.h"
#include "tests/sim/model_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

using sim::Tick;

class TablesTest : public ModelFixture {};

// Part of the type-9 answer to a table read.
Bytes TableAnswer(const std::vector<PbxMessage>& got) {
  // The first type-9 message wins and loses its type byte, so the table code stands at index 0 of
  // the result and entry n at 1 + n. When there is no answer the result is empty, which a check of
  // the size or of the whole contents catches.
  for (const PbxMessage& m : got)
    if (!m.payload.empty() && m.payload[0] == 9) return Bytes(m.payload.begin() + 1, m.payload.end());
  return {};
}

TEST_F(TablesTest, ModeCommandReportsInThenSendsConfigurationGroupsNumberingAndState) {
  const auto got = Connect(2);
  // This must stop the test when it fails, since messages 0 to 4 are indexed below.
  ASSERT_GE(got.size(), 5u);
  // Each pair is a message type and its payload size, the type byte counted: 18 stands alone, 7
  // carries the 39 record bytes, 4 carries 8 groups of 16 bytes, and 3 carries 96 extensions of 2
  // bytes.
  const std::vector<std::pair<int, std::size_t>> expected = {{18, 1}, {7, 40}, {4, 129}, {3, 193}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].payload[0], expected[i].first) << "message " << i;
    EXPECT_EQ(got[i].payload.size(), expected[i].second) << "message " << i;
    EXPECT_EQ(got[i].header, 17);
  }
  // Configuration: the code 1234 packed at 13-14, feature digits at 27-35, own extension at 38.
  const Bytes& config = got[1].payload;
  // The 1 + in these indexes skips the type byte; what follows it is the offset within the record
  // itself, the same offset the record setting uses.
  EXPECT_EQ(config[1 + 13], 0x12);
  EXPECT_EQ(config[1 + 14], 0x34);
  EXPECT_EQ(Bytes(config.begin() + 1 + 27, config.begin() + 1 + 36), (Bytes{2, 5, 3, 4, 6, 10, 8, 9, 1}));
  EXPECT_EQ(config[1 + 38], 17);
  // Group 1 (party 113): its members after the unused first byte; empty slots 0xFF.
  const Bytes& groups = got[2].payload;
  EXPECT_EQ(Bytes(groups.begin() + 2, groups.begin() + 7), (Bytes{20, 21, 22, 23, 0xFF}));
  // The index is made of the type byte, three rows of 16 for groups 1 to 3, and the unused first
  // byte of the fourth row: 1 + 48 + 1 = 50.
  EXPECT_EQ(groups[1 + 16 * 3 + 1], 10);  // group 4: the attendants
  // Numbering: extension 0 is 2000, extension 95 is 2095 (0 coded as 10).
  const Bytes& numbering = got[3].payload;
  // Each extension takes two bytes with one digit in each half, so 2000 becomes 2A AA. Extension
  // 95 starts 95 * 2 = 190 bytes into the table, and its 2095 becomes 2A 95.
  EXPECT_EQ(numbering[1], 0x2A);
  EXPECT_EQ(numbering[2], 0xAA);
  EXPECT_EQ(numbering[1 + 190], 0x2A);
  EXPECT_EQ(numbering[1 + 191], 0x95);
  // Then the state, led by a sequence set, which leaves the mirror where the model is.
  EXPECT_EQ(got[4].payload[0], 1);
  EXPECT_EQ(got[4].payload[1], 0xB0);
  ExpectSynced();
  EXPECT_TRUE(model.ServerSeen());
  EXPECT_EQ(mirror.own, 17);
}

TEST_F(TablesTest, ARepeatedModeSendsNeitherTablesNorState) {
  Connect(2);
  // Connect returns just the messages its own call brought, so an empty result means the repeat
  // caused none. The second repeat shows that the first one did not reset anything.
  EXPECT_TRUE(Connect(2).empty());
  EXPECT_TRUE(Connect(2).empty());
  // A change is answered in full, with the state rebuilt.
  const auto got = Connect(3);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0].payload, Bytes{18});
  // Message 4 is again the first one after 18, 7, 4 and 3: the sequence set that the rebuilt state
  // must start with.
  EXPECT_EQ(got[4].payload[1], 0xB0);
  ExpectSynced();
}

TEST_F(TablesTest, OwnExtensionFollowsTheHeaderByteIntoTheConfiguration) {
  // The number is set before the mode command, and has to appear both as the header byte of the
  // frames and at offset 38 of the configuration.
  pbx.SetOwnExtension(40, now);
  const auto got = Connect(3);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].header, 40);
  EXPECT_EQ(got[1].payload[1 + 38], 40);
  EXPECT_EQ(Do("tables"), "ok tables");
  // The reply holds only the text; the messages go to sent, which keeps growing through a test.
  // The tables are therefore looked for from its end, in the same order as after a mode command.
  const auto again = sent;
  ASSERT_GE(again.size(), 3u);
  EXPECT_EQ(again[again.size() - 3].payload[0], 7);
  EXPECT_EQ(again[again.size() - 2].payload[0], 4);
  EXPECT_EQ(again[again.size() - 1].payload[0], 3);
}

TEST_F(TablesTest, TableReadsAnswerWithTypeNineAndWritesAreKept) {
  // The bytes 03 08 and a code read a table; 03 09, a code and the data write one.
  Bytes a = TableAnswer(Server({0x03, 0x08, 0x83}));
  // 97 is the table code and one byte for each of the 96 extensions.
  ASSERT_EQ(a.size(), 97u);
  EXPECT_EQ(a[0], 0x83);
  EXPECT_EQ(a[1 + 10], 1);  // extensions 10 and 11 are attendant positions
  EXPECT_EQ(a[1 + 12], 0);

  Bytes write{0x03, 0x09, 0x83};
  // A value other than the default 1 shows that the written byte is kept as it is and not reduced
  // to a yes or no.
  for (int i = 0; i < 96; ++i) write.push_back(i == 10 || i == 11 ? 0x5F : 0);
  Server(write);
  a = TableAnswer(Server({0x03, 0x08, 0x83}));
  ASSERT_EQ(a.size(), 97u);
  EXPECT_EQ(a[1 + 10], 0x5F);
  EXPECT_EQ(a[1 + 11], 0x5F);

  // Any other table: unknown gives the code alone, a written one comes back.
  EXPECT_EQ(TableAnswer(Server({0x03, 0x08, 200})), Bytes{200});
  Server({0x03, 0x09, 200, 1, 2, 3});
  EXPECT_EQ(TableAnswer(Server({0x03, 0x08, 200})), (Bytes{200, 1, 2, 3}));
  // A shorter write replaces the whole table: after 1, 2, 3 the single 9 must come back without
  // the old 2 and 3 behind it.
  Server({0x03, 0x09, 200, 9});
  EXPECT_EQ(TableAnswer(Server({0x03, 0x08, 200})), (Bytes{200, 9}));
  // The filter is on code 200, so the earlier write to table 0x83 is not counted.
  EXPECT_EQ(rec.With(R"("ev":"table-write","code":200)").size(), 2u);
}

TEST_F(TablesTest, ExtensionInitializationSetsAndClearsFlagBit0x20) {
  // Each call reads the table anew through the link, so a check sees the flags as they are at that
  // moment.
  const auto flags = [&] { return TableAnswer(Server({0x03, 0x08, 0x8A})); };
  EXPECT_EQ(flags()[1 + 10] & 0x20, 0);
  Server({0x03, 0x1E, 0x01, 10});
  // The third byte is the switch and the fourth the extension. Both 0x01 and 0xFF set the flag,
  // and 0x00 clears it. 95 is the last valid extension.
  Server({0x03, 0x1E, 0xFF, 95});
  Bytes f = flags();
  ASSERT_EQ(f.size(), 97u);
  EXPECT_EQ(f[0], 0x8A);
  EXPECT_EQ(f[1 + 10], 0x20);
  EXPECT_EQ(f[1 + 95], 0x20);
  Server({0x03, 0x1E, 0x00, 10});
  EXPECT_EQ(flags()[1 + 10], 0);
  // Other bits stay; no extension 96; the control command forgets an initialization.
  Bytes write{0x03, 0x09, 0x8A};
  for (int i = 0; i < 96; ++i) write.push_back(i == 5 ? 0x01 : 0);
  Server(write);
  Server({0x03, 0x1E, 0x01, 5});
  Server({0x03, 0x1E, 0x01, 96});
  // The 0x01 written before is kept and bit 0x20 joins it: 0x01 | 0x20 = 0x21.
  EXPECT_EQ(flags()[1 + 5], 0x21);
  EXPECT_EQ(Do("uninit 5"), "ok uninit 5");
  // Only bit 0x20 goes; a command that zeroed the whole byte would fail here.
  EXPECT_EQ(flags()[1 + 5], 0x01);
}

// ------------------------------------------------------------------- clock

struct ClockFields {
  int second, minute, hour, day, month, year, dow;
};

// Offset 0 is the type byte and offset 6 is skipped as unused. The values are plain binary, unlike
// the BCD of table 0, the year is counted from 2000, and the day of week runs from 1 for Sunday.
// The payload must have all 9 bytes.
ClockFields Fields(const PbxMessage& m) {
  const Bytes& p = m.payload;
  return {p[1], p[2], p[3], p[4], p[5], p[7] + 2000, p[8]};
}

// Picks the type-5 messages in the order they were sent. Every message passed in must have at
// least its type byte.
std::vector<PbxMessage> Clocks(const std::vector<PbxMessage>& all) {
  std::vector<PbxMessage> r;
  for (const PbxMessage& m : all)
    if (m.payload[0] == 5) r.push_back(m);
  return r;
}

TEST_F(TablesTest, ClockGoesOutAtEveryMinuteOnceTheServerIsThere) {
  // Not before the server has set a mode.
  Advance(40000, 1000);
  // The 40 s run from 10:00:30 to 10:01:10 and so pass a full minute at 10:01:00, which would have
  // brought a message had a server been there.
  EXPECT_TRUE(Clocks(sent).empty());
  // The host said 10:00:30 at the start; at 10:01:10 the server comes.
  const Tick start = now;
  Connect();
  // The next full minute, 10:02:00, is 50 s away. Stopping 100 ms short of it shows that neither
  // the connection nor the passing of time alone sends a clock.
  Advance(49900);
  EXPECT_TRUE(Clocks(sent).empty());
  Advance(100);
  auto clocks = Clocks(sent);
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks[0].at - start, 50000u);
  ASSERT_EQ(clocks[0].payload.size(), 9u);
  EXPECT_EQ(clocks[0].payload[6], 0);  // the unused byte
  const ClockFields f = Fields(clocks[0]);
  EXPECT_EQ(f.second, 0);
  EXPECT_EQ(f.minute, 2);
  EXPECT_EQ(f.hour, 10);
  EXPECT_EQ(f.day, 6);
  EXPECT_EQ(f.month, 5);
  EXPECT_EQ(f.year, 2024);
  EXPECT_EQ(f.dow, 2);  // Monday: day of week 1, plus 1
  Advance(60000);
  clocks = Clocks(sent);
  ASSERT_EQ(clocks.size(), 2u);
  // The distance is exactly one minute: the messages follow the clock's full minutes and do not
  // drift.
  EXPECT_EQ(clocks[1].at - clocks[0].at, 60000u);
  EXPECT_EQ(Fields(clocks[1]).minute, 3);

  EXPECT_EQ(Do("clock auto off"), "ok clock auto off");
  Advance(120000, 1000);
  // Two more minutes pass, and the count stays at the two messages sent before the switch.
  EXPECT_EQ(Clocks(sent).size(), 2u);
}

TEST_F(TablesTest, ClockIsSetByTheServersWriteOfTableZeroAndByControl) {
  Connect();
  // 14:05:09 on Tuesday 12 October 2004, as the server writes it.
  Server({0x03, 0x09, 0x00, 0x14, 0x09, 0x05, 0x14, 0x12, 0x10, 0x04, 0x03});
  // The command sends the clock at once, which makes the written time visible without waiting for
  // a minute to end.
  EXPECT_EQ(Do("clock send"), "ok clock sent");
  auto clocks = Clocks(sent);
  ASSERT_EQ(clocks.size(), 1u);
  ClockFields f = Fields(clocks[0]);
  EXPECT_EQ(f.year, 2004);
  EXPECT_EQ(f.month, 10);
  EXPECT_EQ(f.day, 12);
  EXPECT_EQ(f.hour, 14);
  EXPECT_EQ(f.minute, 5);
  EXPECT_EQ(f.second, 9);
  EXPECT_EQ(f.dow, 3);
  // The minute messages follow the new clock: 51 s to 14:06:00.
  Advance(50900);
  // The one message counted here is the answer to "clock send"; the minute message is still 100 ms
  // away.
  EXPECT_EQ(Clocks(sent).size(), 1u);
  Advance(100);
  ASSERT_EQ(Clocks(sent).size(), 2u);
  EXPECT_EQ(Fields(Clocks(sent)[1]).minute, 6);
  EXPECT_EQ(Fields(Clocks(sent)[1]).second, 0);

  // Table 0 reads back as written, in BCD after the century byte.
  EXPECT_EQ(TableAnswer(Server({0x03, 0x08, 0x00})), (Bytes{0x00, 0x14, 0x00, 0x06, 0x14, 0x12, 0x10, 0x04, 0x03}));

  // A write that is no clock changes nothing.
  Server({0x03, 0x09, 0x00, 0x14, 0x99, 0x05, 0x14, 0x12, 0x10, 0x04, 0x03});
  // The write before this one has its full length but 0x99, or 99, for the seconds; this one ends
  // after the seconds byte. Each must leave one error record.
  Server({0x03, 0x09, 0x00, 0x14, 0x09});
  EXPECT_EQ(rec.With(R"("error":"not a clock")").size(), 2u);

  // The control command sets the clock, e.g. before September 2002, and sends it at once.
  EXPECT_EQ(Do("clock set 2002-08-01 09:30"), "ok clock 2002-08-01 09:30:00");
  clocks = Clocks(sent);
  f = Fields(clocks.back());
  EXPECT_EQ(f.year, 2002);
  EXPECT_EQ(f.month, 8);
  EXPECT_EQ(f.minute, 30);
  EXPECT_EQ(f.dow, 5);  // a Thursday
  // rfind with position 0 tests for a prefix, so the reply may go on after the time.
  EXPECT_EQ(Do("clock").rfind("ok clock 2002-08-01 09:30:00", 0), 0u);
  // Offset 0 returns to the host's time. Only the hour is compared below, because simulated time
  // has moved on since the 10:00:30 start.
  EXPECT_EQ(Do("clock offset 0"), "ok clock offset 0");
  EXPECT_EQ(Do("clock").rfind("ok clock 2024-05-06 10:", 0), 0u);
}

// ------------------------------------------------------------ configuration

TEST(SimConfigFile, LinesSetTheTables) {
  // Parsing changes a configuration that is already filled, so whatever the text does not name
  // keeps its default. The text also covers comments, a comment behind a setting and a CR LF line
  // end.
  sim::SimConfig c = sim::DefaultSimConfig();
  std::string error;
  ASSERT_TRUE(sim::ParseSimConfig("# the switchboard of a small office\n"
                                  "own 5\r\n"
                                  "ext 0-9 3100\n"
                                  "ext 10 none   # a port without a number\n"
                                  "ext 11 special F1\n"
                                  "code 9087\n"
                                  "feature 9 0\n"
                                  "record 0 01 02\n"
                                  "group 2 1 2 3\n"
                                  "attendant 4-5\n"
                                  "attendant 10 0\n"
                                  "flags 7 0x20\n"
                                  "table 0xC8 0102 03\n"
                                  "special-lines 45 46\n",
                                  c, error))
      << error;
  EXPECT_EQ(c.own, 5);
  // The own extension is held twice, as a field and in the record sent to the server, and one
  // setting must update both.
  EXPECT_EQ(c.record[38], 5);
  EXPECT_EQ(c.NumberText(0), "3100");
  // A range counts upwards from the number given: 3100 for extension 0 makes 3109 for extension 9.
  EXPECT_EQ(c.NumberText(9), "3109");
  EXPECT_EQ(c.numbering.front(), 0x31);
  // An entry that is no number starts with 0xFF. Extension 10, at bytes 20 and 21, is "none" and
  // gets FF 00; extension 11 has the special code and gets FF F1.
  EXPECT_EQ(c.numbering[20], 0xFF);
  EXPECT_EQ(c.numbering[21], 0x00);
  EXPECT_EQ(c.numbering[22], 0xFF);
  EXPECT_EQ(c.numbering[23], 0xF1);
  EXPECT_EQ(c.NumberText(12), "2012");  // the default beyond what the file names
  EXPECT_EQ(c.record[13], 0x9A);  // 0 is coded 10
  EXPECT_EQ(c.record[14], 0x87);
  EXPECT_EQ(c.FeatureDigit(9), 10);
  EXPECT_EQ(c.record[0], 1);
  EXPECT_EQ(c.record[1], 2);
  // Rows count from 0, so group 2 is row 1. Its members begin at the second byte and the slots
  // after them read 0xFF.
  const std::uint8_t* g2 = c.GroupRow(1);
  EXPECT_EQ(Bytes(g2, g2 + 5), (Bytes{3, 1, 2, 3, 0xFF}));
  EXPECT_EQ(c.attendantClass[4], 1);
  EXPECT_EQ(c.attendantClass[10], 0);
  // Extension 11 was not named, so it stays the attendant position that the defaults make it.
  EXPECT_EQ(c.attendantClass[11], 1);
  EXPECT_EQ(c.extensionFlags[7], 0x20);
  ASSERT_NE(c.FindTable(200), nullptr);
  // 0xC8 is 200, and the hex groups "0102 03" are joined into three bytes.
  EXPECT_EQ(c.FindTable(200)->data, (Bytes{1, 2, 3}));
  EXPECT_EQ(c.specialLines, (Bytes{45, 46}));
}

TEST(SimConfigFile, BadLinesAreNamed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"own 300", "line 1: own N (0-255)"},
      {"\next 96 2000", "line 2: ext I[-J] NUMBER|none|special F1|F2|FA|FC|FD"},
      {"ext 5 200", "line 1: extension number of four digits"},
      {"ext 90-95 9998", "line 1: numbers run past 9999"},
      {"ext 1 special F9", "line 1: special code F1, F2, FA, FC or FD"},
      {"code 12a4", "line 1: code DDDD (four digits)"},
      {"feature 0 1", "line 1: feature K D (K 1-9, D one digit)"},
      {"record 38 01 02", "line 1: record OFFSET HEX (within the 39 bytes)"},
      {"group 9 1", "line 1: group N (1-8) and up to 15 extension indexes"},
      {"group 1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "line 1: group N (1-8) and up to 15 extension indexes"},
      {"group 1 120", "line 1: group members are extension indexes 0-95"},
      {"table 0x8A 00", "line 1: tables 0 (clock), 0x83 and 0x8A have their own lines"},
      {"special-lines 63", "line 1: special lines are line numbers 1-62"},
      {"colour blue", "line 1: unknown setting (own, ext, code, feature, record, group, attendant, flags, table, special-lines)"},
  };
  for (const auto& [text, message] : cases) {
    // Each case starts from fresh defaults, so no case depends on what an earlier one left behind.
    sim::SimConfig c = sim::DefaultSimConfig();
    std::string error;
    EXPECT_FALSE(sim::ParseSimConfig(text, c, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

// The older family's example holds the same tables as the newer one's: the
// families differ in their lines.
TEST(SimConfigFile, TheShippedExamplesLoadWithTheSameTables) {
  std::vector<sim::SimConfig> loaded;
  for (const auto& [file, family] : {std::pair{"/pbx.conf", sim::PbxFamily::kNewer}, std::pair{"/pbx-older.conf", sim::PbxFamily::kOlder}}) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(std::string(PBXSIM_SOURCE_DIR) + file);
    ASSERT_FALSE(text.empty());
    sim::SimConfig c = sim::DefaultSimConfig(family);
    std::string error;
    EXPECT_TRUE(sim::ParseSimConfig(text, c, error)) << error;
    // The family comes from the defaults the file is loaded onto, and loading must not change it.
    EXPECT_EQ(c.family, family);
    loaded.push_back(c);
  }
  // The order of the loop fixes the indexes: 0 is the newer family, 1 the older.
  const sim::SimConfig& n = loaded[0];
  const sim::SimConfig& o = loaded[1];
  EXPECT_EQ(o.own, n.own);
  EXPECT_EQ(o.numbering, n.numbering);
  EXPECT_EQ(o.record, n.record);
  EXPECT_EQ(o.groups, n.groups);
  EXPECT_EQ(o.attendantClass, n.attendantClass);
  EXPECT_EQ(o.extensionFlags, n.extensionFlags);
  EXPECT_EQ(o.specialLines, n.specialLines);
}

TEST(SimConfigFile, TheOlderFamilysSpecialLinesEndAtLine45) {
  sim::SimConfig c = sim::DefaultSimConfig(sim::PbxFamily::kOlder);
  std::string error;
  EXPECT_TRUE(sim::ParseSimConfig("special-lines 1 45", c, error)) << error;
  EXPECT_FALSE(sim::ParseSimConfig("special-lines 46", c, error));
  EXPECT_EQ(error, "line 1: special lines are line numbers 1-45");
  EXPECT_EQ(c.LastLine(), 45);
  EXPECT_EQ(c.LastTrunkLine(), 32);
}

}  // namespace
}  // namespace vorn::test
