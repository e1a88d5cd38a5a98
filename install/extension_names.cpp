#include "install/extension_names.h"

#include <cstdio>

#include "codes/keys.h"
#include "codes/states.h"

namespace vorn::install {

namespace {
std::string NameOf(std::uint8_t b0, std::uint8_t b1) {
  // An entry without a number may hold an access code, named as the list has it.
  if (b0 == code::access::kNoNumberMark) {
    const code::AccessCode* a = code::Find(code::access::kRows, b1);
    return a ? a->installerText : "";
  }
  const std::uint8_t nibbles[4] = {static_cast<std::uint8_t>(b0 >> 4), static_cast<std::uint8_t>(b0 & 0x0F),
                                   static_cast<std::uint8_t>(b1 >> 4), static_cast<std::uint8_t>(b1 & 0x0F)};
  std::string name;
  for (std::uint8_t n : nibbles) {
    if (n >= 1 && n <= 9)
      name += static_cast<char>('0' + n);
    else if (n == 10)
      name += '0';
    else
      break;
  }
  return name;
}
}  // namespace

std::array<std::string, kExtensionCount> DecodeExtensionNames(const std::uint8_t* words192) {
  std::array<std::string, kExtensionCount> names;
  // The loop stops one entry short, so only the first 190 bytes are read and the last word is
  // ignored.
  for (std::size_t i = 0; i + 1 < kExtensionCount; ++i) names[i] = NameOf(words192[2 * i], words192[2 * i + 1]);
  names[kExtensionCount - 1] = "Fila";
  return names;
}

std::string ExtensionStateText(std::uint8_t s) {
  // A state of its own word, else its family's.
  const code::State* state = code::Find(code::state::kRows, s);
  if (state && state->installerText) return state->installerText;
  if (const code::StateFamily* family = code::Find(code::state::kFamilies, s)) return family->installerText;
  // Outside the known states: the byte itself, so a technician can look it up.
  char buf[16];
  std::snprintf(buf, sizeof buf, "Estado 0x%02X", s);
  return buf;
}

}  // namespace vorn::install
