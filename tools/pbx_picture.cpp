#include "tools/pbx_picture.h"

#include <cstdio>

#include "pbx/app_messages.h"
#include "pbx/mirror.h"
#include "pbx/protocol_codes.h"

namespace vorn::client {

namespace {

char Digit(std::uint8_t nibble) {
  if (nibble >= 1 && nibble <= 9) return static_cast<char>('0' + nibble);
  if (nibble == 10 || nibble == 0) return '0';
  return '?';
}

}  // namespace

void PbxPicture::SetNumberTable(const std::uint8_t* table) {
  for (std::size_t i = 0; i < numbers_.size(); ++i) numbers_[i] = table[i];
  hasNumbers_ = true;
}

void PbxPicture::SetConfig(const std::uint8_t* config) {
  for (std::size_t i = 0; i < config_.size(); ++i) config_[i] = config[i];
  hasConfig_ = true;
}

int PbxPicture::FeatureDigit(int k) const {
  if (!hasConfig_ || k < 1 || k > 9) return -1;
  const std::uint8_t d = config_[static_cast<std::size_t>(layout::kFeatureDigitBase + k)];
  return d == 10 ? 0 : d;
}

std::string PbxPicture::ExtensionNumber(int i) const {
  if (!hasNumbers_ || i < 0 || i >= 96) return {};
  const std::uint8_t b0 = numbers_[static_cast<std::size_t>(2 * i)];
  const std::uint8_t b1 = numbers_[static_cast<std::size_t>(2 * i + 1)];
  if (b0 == 0xFF) {
    // Special access codes: a feature digit and one more.
    auto code = [&](int feature, char second) {
      const int d = FeatureDigit(feature);
      std::string s = d < 0 ? std::string("?") : std::string(1, static_cast<char>('0' + d));
      return s + second;
    };
    switch (b1) {
      case 0xF1: return code(7, '1');
      case 0xF2: return code(7, '2');
      case 0xFA: return code(5, '8');
      case 0xFC:
      case 0xFD: return code(7, '7');
      default: return {};
    }
  }
  const std::uint8_t nibbles[4] = {static_cast<std::uint8_t>(b0 >> 4), static_cast<std::uint8_t>(b0 & 0x0F),
                                   static_cast<std::uint8_t>(b1 >> 4), static_cast<std::uint8_t>(b1 & 0x0F)};
  // A 0 nibble is a blank at the end of a shorter number, the digit 0 inside one.
  int n = 4;
  while (n > 0 && nibbles[n - 1] == 0) --n;
  std::string out;
  for (int k = 0; k < n; ++k) out += Digit(nibbles[k]);
  return out;
}

std::optional<std::uint8_t> PbxPicture::ExtensionOfNumber(const std::string& number) const {
  if (number.empty()) return std::nullopt;
  for (int i = 0; i < 96; ++i)
    if (numbers_[static_cast<std::size_t>(2 * i)] != 0xFF && ExtensionNumber(i) == number)
      return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

std::string PbxPicture::PartyName(std::uint8_t p) const {
  char b[16];
  if (p < 96) {
    const std::string n = ExtensionNumber(p);
    if (!n.empty()) return n;
    std::snprintf(b, sizeof b, "ext%d", p);
    return b;
  }
  if (p < 106) {
    std::snprintf(b, sizeof b, "port%d", p);
    return b;
  }
  if (const char* name = ServicePortName(p)) return name;
  if (p <= 120) {
    std::snprintf(b, sizeof b, "group %d", p - 112);
    return b;
  }
  // The codes with a meaning of their own come before the lines they would
  // otherwise name (0xBB is line 59's place).
  switch (p) {
    case 0xBB: return "-";
    case 0xEE:
    case 0xFF: return "none";
    case 0xFA: return "DISA";
    case 0xDD: return "feature";
    default: break;
  }
  if (const char* marker = code::MarkerName(p)) return marker;
  if (p >= 0x80 && p < 0x80 + 64) {
    std::snprintf(b, sizeof b, "line %d", p - 0x80);
    return b;
  }
  std::snprintf(b, sizeof b, "0x%02X", p);
  return b;
}

const char* PartyStateName(std::uint8_t state) { return code::StateName(state); }

const char* LineStateName(std::uint8_t state) { return code::StateName(state); }

const char* InitModeName(std::uint8_t mode) {
  switch (mode) {
    case 0: return "Ramal como mesa operadora";
    case 1: return "Ramal como terminal inteligente";
    case 2: return "PC atendendo a fila";
    case 3: return "PC não atendendo fila";
    case 4: return "PC atendendo a fila com Refresh";
    default: return nullptr;
  }
}

const char* StatusText(std::uint8_t c) { return code::StatusName(c); }

const char* MessageName(std::uint8_t type) { return code::AppMessageName(type); }

std::optional<std::uint8_t> MessageTypeNamed(const std::string& name) {
  for (int t = 0; t < msg::kTypes; ++t) {
    const char* n = MessageName(static_cast<std::uint8_t>(t));
    if (n && name == n) return static_cast<std::uint8_t>(t);
  }
  return std::nullopt;
}

}  // namespace vorn::client
