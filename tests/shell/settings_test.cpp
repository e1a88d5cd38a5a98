#include <gtest/gtest.h>

#include "pbx/crc16.h"
#include "pbx/settings.h"
#include "shell/startup_settings.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

TEST(AttendantList, ItemsEndWithACommaAndZeroIsSkipped) {
  const struct {
    const char* text;
    std::vector<int> codes;
  } cases[] = {
      {"3,4,17,", {2, 3, 16}}, {"201,202", {200}}, {"201,202,", {200, 201}}, {"0,5,", {4}},
      {"", {}},                {"256,257,", {0}},  {" 7 ,x,8,", {6, 7}},
  };
  for (const auto& c : cases) {
    std::uint8_t list[96];
    const int n = ParseAttendantList(c.text, list, 96);
    EXPECT_EQ(std::vector<int>(list, list + n), c.codes) << c.text;
  }
  std::string many;
  for (int i = 0; i < 100; ++i) many += "5,";
  std::uint8_t list[96];
  EXPECT_EQ(ParseAttendantList(many, list, 96), 96);

  const std::uint8_t entries[] = {2, 3, 16};
  EXPECT_EQ(FormatAttendantList(entries, 3), "3,4,17,");
  EXPECT_EQ(FormatAttendantList(entries, 0), "");
}

class StartupSettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  Settings settings{"vorn53.ini"};
};

TEST_F(StartupSettingsTest, DefaultsWithoutAFile) {
  const StartupSettings v = ReadStartupSettings(settings);
  EXPECT_EQ(v.accessDigest, -1);
  EXPECT_EQ(v.tcpPort, 2000);
  EXPECT_EQ(v.connectionLimit, 96);
  EXPECT_FALSE(v.indicarErros);
  EXPECT_FALSE(v.indicarFalhaRefresh);
  EXPECT_EQ(v.attendantCount, 0);
  EXPECT_EQ(v.refreshLimit, 10);
  EXPECT_EQ(v.holdLimitMs, 15000u);
  EXPECT_EQ(v.parkLimitMs, 180000u);
}

TEST_F(StartupSettingsTest, BoundsApplied) {
  const struct {
    const char* section;
    const char* key;
    const char* stored;
    int StartupSettings::*intField;
    int want;
  } intCases[] = {
      {key::kTcpIp, key::kLimiteConexoes, "0", &StartupSettings::connectionLimit, 0},
      {key::kTcpIp, key::kLimiteConexoes, "200", &StartupSettings::connectionLimit, 96},
      {key::kTcpIp, key::kLimiteConexoes, "-3", &StartupSettings::connectionLimit, 0},
      {key::kRamal, key::kChave, "8585", &StartupSettings::accessDigest, 8585},
      {key::kTcpIp, key::kPorta, "2005x", &StartupSettings::tcpPort, 2005},
  };
  for (const auto& c : intCases) {
    settings.WriteText(c.section, c.key, c.stored);
    EXPECT_EQ(ReadStartupSettings(settings).*c.intField, c.want) << c.key << "=" << c.stored;
  }
  const struct {
    const char* stored;
    int want;
  } refresh[] = {{"2", 4}, {"260", 4}, {"300", 44}, {"4", 4}, {"200", 200}, {"1", 4}};
  for (const auto& c : refresh) {
    settings.WriteText(key::kTcpIp, key::kLimiteRefresh, c.stored);
    EXPECT_EQ(ReadStartupSettings(settings).refreshLimit, c.want) << c.stored;
  }
  settings.WriteText(key::kTempos, key::kLimiteRetencao, "30");
  settings.WriteText(key::kTempos, key::kLimiteEstacionamento, "600");
  settings.WriteText(key::kTcpIp, key::kIndicarErros, "1");
  settings.WriteText(key::kPabx, key::kAtendedores, "11,12,");
  const StartupSettings v = ReadStartupSettings(settings);
  EXPECT_EQ(v.holdLimitMs, 30000u);
  EXPECT_EQ(v.parkLimitMs, 600000u);
  EXPECT_TRUE(v.indicarErros);
  ASSERT_EQ(v.attendantCount, 2);
  EXPECT_EQ(v.attendants[0], 10);
  EXPECT_EQ(v.attendants[1], 11);
}

TEST_F(StartupSettingsTest, TheAccessDigestIsStoredAsDecimalText) {
  const char* check = "123456789";
  const std::uint16_t digest = Crc16Kermit(reinterpret_cast<const std::uint8_t*>(check), 9);
  EXPECT_EQ(digest, 0x2189);
  settings.WriteText(key::kRamal, key::kChave, std::to_string(digest));
  EXPECT_EQ(settings.ReadText(key::kRamal, key::kChave, "", 10), "8585");
  EXPECT_EQ(ReadStartupSettings(settings).accessDigest, 0x2189);
  // The empty password's digest is 0, a value like any other.
  EXPECT_EQ(Crc16Kermit(nullptr, 0), 0);
}

TEST_F(StartupSettingsTest, AttendantListOfNinetySixTwoDigitEntriesFitsItsRoom) {
  std::string text;
  for (int i = 0; i < 96; ++i) text += std::to_string(10 + i % 80) + ",";
  ASSERT_EQ(text.size(), 288u);
  settings.WriteText(key::kPabx, key::kAtendedores, text);
  EXPECT_EQ(ReadStartupSettings(settings).attendantCount, 96);
}

}  // namespace
}  // namespace vorn
