// Settings files without a byte-order mark whose lines were typed in UTF-8.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/profile.h"
#include "tests/support/temp_dir.h"

namespace vorn::platform {
namespace {

class ProfileUtf8Test : public ::testing::Test {
 protected:
  void Put(const std::string& bytes) { std::ofstream(dir.File("v.ini"), std::ios::binary) << bytes; }
  std::string Bytes() {
    std::ifstream in(dir.File("v.ini"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string Read(const char* section, const char* key) {
    return GetProfileString("v.ini", section, key, "<missing>", 64);
  }

  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
};

TEST_F(ProfileUtf8Test, KeysAndValuesInEitherEncodingAreUnderstood) {
  struct Case {
    const char* file;
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      // Typed in UTF-8 by a Linux editor.
      {"[Ramal]\nModo Inicializa\xC3\xA7\xC3\xA3o=3\n", "Ramal", "Modo Inicialização", "3"},
      {"[TCP/IP]\nLimite Conex\xC3\xB5" "es=5\n", "TCP/IP", "Limite Conexões", "5"},
      {"[Tempos]\nLimite Reten\xC3\xA7\xC3\xA3o=20\n", "Tempos", "Limite Retenção", "20"},
      {"[Serial]\nPorta=COM1\nNome=Recep\xC3\xA7\xC3\xA3o\n", "Serial", "Nome", "Recepção"},
      // As the server writes it, in Windows-1252.
      {"[Ramal]\r\nModo Inicializa\xE7\xE3o=4\r\n", "Ramal", "Modo Inicialização", "4"},
      // Windows-1252 letters that are no UTF-8 sequence stay Windows-1252.
      {"[PABX]\r\nNome=\xC9" "dson\r\n", "PABX", "Nome", "Édson"},
      // The first entry counts, whichever its encoding.
      {"[Ramal]\nModo Inicializa\xE7\xE3o=1\nModo Inicializa\xC3\xA7\xC3\xA3o=3\n", "Ramal", "Modo Inicialização",
       "1"},
  };
  for (const Case& c : cases) {
    Put(c.file);
    EXPECT_EQ(Read(c.section, c.key), c.value) << c.file;
  }
}

TEST_F(ProfileUtf8Test, SettingAKeyTypedInUtf8RewritesThatLineInWindows1252) {
  Put("[Ramal]\nModo Inicializa\xC3\xA7\xC3\xA3o=3\nChave=123\n");
  ASSERT_TRUE(WriteProfileString("v.ini", "Ramal", "Modo Inicialização", "2"));
  EXPECT_EQ(Bytes(), "[Ramal]\nModo Inicializa\xE7\xE3o=2\nChave=123\n");
  EXPECT_EQ(Read("Ramal", "Modo Inicialização"), "2");
}

}  // namespace
}  // namespace vorn::platform
