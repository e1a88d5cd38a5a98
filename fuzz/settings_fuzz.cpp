// The settings file as a user's editor or a damaged disk may leave it: the
// input after its first byte is the file. Start-up reads every value it
// reads, then one key is written and the file read again: the written key
// must read back as written, and every value start-up read before must read
// the same, since a write keeps every other line as it was.
//   [which key to write] [the file...]
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pbx/settings.h"
#include "platform/profile.h"
#include "shell/startup_settings.h"
#include "tests/support/temp_dir.h"

namespace {

struct World {
  vorn::test::TempDir dir;
  vorn::test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  vorn::Settings settings{"vorn53.ini"};
};

struct Key {
  const char* section;
  const char* key;
};

// The keys the server reads, in the spellings an editor might have used.
constexpr Key kKeys[] = {
    {vorn::key::kTcpIp, vorn::key::kPorta},
    {vorn::key::kTcpIp, vorn::key::kLimiteConexoes},
    {vorn::key::kTcpIp, vorn::key::kLimiteRefresh},
    {vorn::key::kTcpIp, vorn::key::kIndicarErros},
    {vorn::key::kRamal, vorn::key::kChave},
    {vorn::key::kRamal, vorn::key::kModoInicializacao},
    {vorn::key::kPabx, vorn::key::kAtendedores},
    {vorn::key::kTempos, vorn::key::kLimiteRetencao},
    {vorn::key::kSerial, vorn::key::kVelocidade},
    {vorn::key::kTermos, vorn::key::kAceito},
    {"tcp/ip", "porta"},
    {"Novo", "Chave Nova"},
};
constexpr const char* kValues[] = {"", "2001", "Inicialização", "-17", " 3 ", "99999999999"};

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Read(const vorn::Settings& s, const Key& k) { return s.ReadText(k.section, k.key, "<none>", 300); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  static World* world = new World();
  const vorn::Settings& settings = world->settings;
  const std::string path = settings.path();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const vorn::StartupSettings startup = vorn::ReadStartupSettings(settings);
  Check(startup.connectionLimit >= 0 && startup.connectionLimit <= 96);
  Check(startup.attendantCount >= 0 && startup.attendantCount <= 96);
  Check(startup.refreshLimit >= 4);

  constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
  std::string before[kKeyCount];
  for (std::size_t i = 0; i < kKeyCount; ++i) before[i] = Read(settings, kKeys[i]);

  const std::size_t target = data[0] % kKeyCount;
  const std::string value = kValues[(data[0] / kKeyCount) % (sizeof kValues / sizeof kValues[0])];
  if (settings.WriteText(kKeys[target].section, kKeys[target].key, value)) {
    // Values keep no leading or trailing blanks in the file's reading.
    std::string expected = value;
    while (!expected.empty() && expected.front() == ' ') expected.erase(0, 1);
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    Check(Read(settings, kKeys[target]) == expected);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      // The same key under another spelling reads the new value too.
      if (strcasecmp(kKeys[i].section, kKeys[target].section) == 0 &&
          strcasecmp(kKeys[i].key, kKeys[target].key) == 0)
        continue;
      Check(Read(settings, kKeys[i]) == before[i]);
    }
  }
  ::unlink(path.c_str());
  return 0;
}
