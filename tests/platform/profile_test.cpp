#include <gtest/gtest.h>

#include <climits>

#include "platform/cp1252.h"
#include "platform/profile.h"
#include "tests/support/temp_dir.h"

namespace vorn::platform {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  std::string Path() const { return dir.path() + "/t.ini"; }
};

TEST_F(ProfileTest, MissingFileAndKeysGiveDefaults) {
  EXPECT_EQ(GetProfileString("t.ini", "S", "K", "dflt", 10), "dflt");
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", -1), -1);
  // Reading never creates the file or the Windows directory.
  EXPECT_EQ(test::ReadFile(Path()), "");
}

TEST_F(ProfileTest, WriteCreatesFolderFileSectionAndKeyInWindows1252) {
  ASSERT_TRUE(WriteProfileString("t.ini", "Ramal", "Modo Inicialização", "2"));
  EXPECT_EQ(test::ReadFile(Path()), "[Ramal]\r\nModo Inicializa\xE7\xE3o=2\r\n");
  EXPECT_EQ(GetProfileString("t.ini", "RAMAL", "modo inicialização", "", 3), "2");
  EXPECT_EQ(GetProfileString("t.ini", "ramal", "MODO INICIALIZAÇÃO", "", 3), "2");
}

TEST_F(ProfileTest, ReadsAFileWrittenOnWindows) {
  test::WriteFile(Path(),
                  "[TCP/IP]\r\nPorta=2005\r\nLimite Conex\xF5""es=12\r\n\r\n[Tempos]\r\n"
                  "Limite Reten\xE7\xE3o= 30 \r\n[Termos]\r\nAceito=OK\r\n");
  EXPECT_EQ(GetProfileInt("t.ini", "TCP/IP", "Porta", 2000), 2005);
  EXPECT_EQ(GetProfileInt("t.ini", "tcp/ip", "Limite Conexões", 96), 12);
  EXPECT_EQ(GetProfileInt("t.ini", "Tempos", "Limite Retenção", 15), 30);
  EXPECT_EQ(GetProfileString("t.ini", "Termos", "Aceito", "", 20), "OK");
}

TEST_F(ProfileTest, WritesKeepEverythingElseByteForByte) {
  const std::string original = "; comment\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n";
  test::WriteFile(Path(), original);
  ASSERT_TRUE(WriteProfileString("t.ini", "a", "Y", "20"));
  EXPECT_EQ(test::ReadFile(Path()), "; comment\r\n[A]\r\nx=1\r\nY=20\r\n\r\n[B]\r\nz=3\r\n");
  ASSERT_TRUE(WriteProfileString("t.ini", "A", "new", "n"));
  ASSERT_TRUE(WriteProfileString("t.ini", "C", "k", "v"));
  EXPECT_EQ(test::ReadFile(Path()),
            "; comment\r\n[A]\r\nx=1\r\nY=20\r\nnew=n\r\n\r\n[B]\r\nz=3\r\n\r\n[C]\r\nk=v\r\n");
}

TEST_F(ProfileTest, LineBreaksInAValueCannotAddEntries) {
  ASSERT_TRUE(WriteProfileString("t.ini", "S", "K", "a\r\n[X]\r\nb=1"));
  EXPECT_EQ(GetProfileString("t.ini", "X", "b", "none", 10), "none");
}

TEST_F(ProfileTest, RoomLimitsTheCharactersRead) {
  WriteProfileString("t.ini", "S", "K", "Não aceito");
  EXPECT_EQ(GetProfileString("t.ini", "S", "K", "", 4), "Não");  // 3 characters + terminator
  EXPECT_EQ(GetProfileString("t.ini", "S", "K", "", 0), "");
  EXPECT_EQ(GetProfileString("t.ini", "S", "missing", "default", 4), "def");
}

TEST_F(ProfileTest, IntegersReadAsAtoiDoes) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"2000", 2000}, {" 12abc", 12}, {"-1", -1}, {"+7", 7}, {"abc", 0}, {"0x10", 0}, {"-", 0},
      // Beyond int the value stays at the end it passed, never wraps round.
      {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"4294967297", INT_MAX}, {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN}, {"-2147483649", INT_MIN}, {"-99999999999999999999", INT_MIN}};
  for (const auto& c : cases) {
    WriteProfileString("t.ini", "S", "K", c.text);
    EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 99), c.value) << c.text;
  }
  WriteProfileString("t.ini", "S", "K", "");
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 99), 99);  // an empty value counts as missing
}

TEST_F(ProfileTest, NothingIsCached) {
  WriteProfileString("t.ini", "S", "K", "1");
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 0), 1);
  test::WriteFile(Path(), "[S]\nK=2\n");  // changed behind our back, LF line ends
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 0), 2);
}

TEST(Cp1252, RoundTripsPortugueseTextAndMarksWhatItCannotHold) {
  const std::string utf8 = "Invasão de memória – “ok” €";
  const std::string cp = Utf8ToCp1252(utf8);
  EXPECT_EQ(cp, "Invas\xE3o de mem\xF3ria \x96 \x93ok\x94 \x80");
  EXPECT_EQ(Cp1252ToUtf8(cp), utf8);
  EXPECT_EQ(Utf8ToCp1252("日本"), "??");
  EXPECT_TRUE(Cp1252EqualNoCase("Conex\xF5""es", "CONEX\xD5""ES"));
}

}  // namespace
}  // namespace vorn::platform
