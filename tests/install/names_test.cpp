/*
 * Checks the installer's plain conversions, with no window or device: compressed and Linux file
 * names, the strings that follow from the build choice, and the extension names and state texts
 * made from raw bytes.
 */
#include <gtest/gtest.h>

#include <array>

#include "install/extension_names.h"
#include "install/file_names.h"
#include "install/installer_state.h"

namespace vorn::test {
namespace {

TEST(FileNames, RestoresTheLastLetterByTheExtension) {
  // The comparison ignores case but the letter put back is lower case, so "x.DL_" gives "x.DLl". A
  // name without the trailing underscore, or without a dot, comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"vorn53.ex_", "vorn53.exe"}, {"lib.dl_", "lib.dll"}, {"x.DL_", "x.DLl"}, {"a.hl_", "a.hlp"},
      {"a.tx_", "a.txt"},           {"a.wa_", "a.wav"},     {"a.cn_", "a.cnt"}, {"a.zz_", "a.zzz"},
      {"plain.exe", "plain.exe"},   {"noext_", "noext_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(install::RestoreCompressedName(in), out) << in;
  EXPECT_EQ(install::LinuxInstalledName("vorn53.exe"), "vorn53");
  EXPECT_EQ(install::LinuxInstalledName("libQt6Core.dll"), "libQt6Core.so");
  EXPECT_EQ(install::CompressedName("vorn31.exe"), "vorn31.ex_");
}

TEST(InstallerState, TheBuildChoiceNamesProgramWindowAndSettings) {
  install::InstallerState s;
  s.ChooseBuild(false);
  EXPECT_EQ(s.serverExecutable, "vorn31.exe");
  EXPECT_EQ(s.serverWindowTitle, "vorn 31");
  EXPECT_EQ(s.InstalledServerName(), "vorn31");
  EXPECT_EQ(s.ServerSettingsFile(), "vorn31.ini");
  // The second choice on the same object must replace what the first one set.
  s.ChooseBuild(true);
  EXPECT_EQ(s.ServerSettingsFile(), "vorn53.ini");
  EXPECT_EQ(s.InstalledServerName(), "vorn53");
}

TEST(ExtensionNames, DecodesWordsSpecialCodesAndTheQueue) {
  std::array<std::uint8_t, 192> words;
  words.fill(0xFF);
  // The nibbles are digits, high one first: A is the digit 0, and a 0 nibble ends the name. So AA
  // A0 gives "000", while 0A 12 ends before its first digit.
  const std::pair<std::array<std::uint8_t, 2>, const char*> cases[] = {
      {{0x2A, 0x1F}, "201"}, {{0x12, 0x34}, "1234"}, {{0xFF, 0xF1}, "Pt1"}, {{0xFF, 0xF2}, "Pt2"},
      {{0xFF, 0xFA}, "Bus"}, {{0xFF, 0xFC}, "Cor"},  {{0xFF, 0xFD}, "Cor"}, {{0xFF, 0xFF}, ""},
      {{0x0A, 0x12}, ""},    {{0xAA, 0xA0}, "000"},
  };
  std::size_t i = 0;
  for (const auto& c : cases) {
    words[2 * i] = c.first[0];
    words[2 * i + 1] = c.first[1];
    ++i;
  }
  words[190] = 0x12;  // the 96th word is ignored
  words[191] = 0x34;
  const auto names = install::DecodeExtensionNames(words.data());
  for (i = 0; i < std::size(cases); ++i) EXPECT_EQ(names[i], cases[i].second) << i;
  // Decoded like the others, 12 34 would have given "1234" here.
  EXPECT_EQ(names[95], "Fila");
}

TEST(ExtensionNames, StateTexts) {
  // 0x10 and 0x1F share a text, but 0x00 to 0x03 differ by the low nibble.
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, "Livre"},    {0x02, "Desligado"}, {0x03, "Inapto"},  {0x10, "Discando"}, {0x1F, "Discando"},
      {0x22, "Chamando"}, {0x41, "Tocando"},   {0x8C, "Ocupado"}, {0x01, "Estado 0x01"},
  };
  // Without int() the byte would print as a character.
  for (const auto& [s, text] : cases) EXPECT_EQ(install::ExtensionStateText(s), text) << int(s);
}

}  // namespace
}  // namespace vorn::test
