/*
 * Turns the server's raw extension words into display names and a state byte into its Portuguese
 * text. DecodeExtensionNames walks the word table and hands each pair of bytes to NameOf, which
 * tries the reserved words first and only then reads the nibbles as digits. ExtensionStateText is
 * independent of that path, and neither keeps any state.
 */
#include "install/extension_names.h"

#include <cstdio>

namespace vorn::install {

namespace {
std::string NameOf(std::uint8_t b0, std::uint8_t b1) {
  const std::uint16_t w = static_cast<std::uint16_t>(b0 | (b1 << 8));
  switch (w) {
    case 0xF1FF: return "Pt1";
    case 0xF2FF: return "Pt2";
    case 0xFAFF: return "Bus";
    case 0xFCFF:
    case 0xFDFF: return "Cor";
    case 0xFFFF: return "";
    default: break;
  }
  // Digits run high nibble first, with 10 standing for '0'; any other nibble ends the name. Bytes
  // 0x12 0xA0 give "120": 1, 2, 10, then the 0 stops it.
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
  if (s == 0x00) return "Livre";
  if (s == 0x02) return "Desligado";
  if (s == 0x03) return "Inapto";
  // Here the high nibble alone decides, so 0x85 is "Ocupado" too.
  switch (s & 0xF0) {
    case 0x10: return "Discando";
    case 0x20: return "Chamando";
    case 0x40: return "Tocando";
    case 0x80: return "Ocupado";
    default: break;
  }
  // Outside the known states: the byte itself, so a technician can look it up.
  char buf[16];
  std::snprintf(buf, sizeof buf, "Estado 0x%02X", s);
  return buf;
}

}  // namespace vorn::install
