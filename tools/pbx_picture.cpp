/*
 * Keeps copies of the PBX's numbering table and configuration record and turns codes into readable
 * names with them. PartyName tries the table of party codes first, then the code ranges; for an
 * extension it asks ExtensionNumber, which may need FeatureDigit and so the configuration. Either
 * record may still be absent: what depends on it then reads as "", -1 or a fallback such as
 * "ext12".
 */
#include "tools/pbx_picture.h"

#include <cstdio>

#include "pbx/app_messages.h"
#include "pbx/mirror.h"
#include "pbx/protocol_codes.h"

namespace vorn::client {

namespace {

// Nibble 10 is the digit 0, which stays apart from the 0 that fills unused places; 11 to 15 give
// '?'.
char Digit(std::uint8_t nibble) {
  if (nibble >= 1 && nibble <= 9) return static_cast<char>('0' + nibble);
  if (nibble == 10 || nibble == 0) return '0';
  return '?';
}

}  // namespace

// Reads 192 bytes, two for each of 96 extensions, whatever the caller passes, so the length must
// be checked before the call.
void PbxPicture::SetNumberTable(const std::uint8_t* table) {
  for (std::size_t i = 0; i < numbers_.size(); ++i) numbers_[i] = table[i];
  hasNumbers_ = true;
}

void PbxPicture::SetConfig(const std::uint8_t* config) {
  for (std::size_t i = 0; i < config_.size(); ++i) config_[i] = config[i];
  hasConfig_ = true;
}

int PbxPicture::FeatureDigit(int k) const {
  // A k outside 1..9 gives -1 as well, so callers test for it before making a digit.
  if (!hasConfig_ || k < 1 || k > 9) return -1;
  const std::uint8_t d = config_[static_cast<std::size_t>(layout::kFeatureDigitBase + k)];
  return d == code::key::kDigitZero ? 0 : d;
}

std::string PbxPicture::ExtensionNumber(int i) const {
  if (!hasNumbers_ || !code::party::kExtension.Has(static_cast<unsigned>(i))) return {};
  const std::uint8_t b0 = numbers_[static_cast<std::size_t>(2 * i)];
  const std::uint8_t b1 = numbers_[static_cast<std::size_t>(2 * i + 1)];
  if (b0 == code::access::kNoNumberMark) {
    // Special access codes: a feature digit and one more.
    const code::AccessCode* a = code::Find(code::access::kRows, b1);
    if (!a || a->feature == 0) return {};
    // Without a configuration the feature digit shows as "?" and the second digit is still given.
    const int d = FeatureDigit(a->feature);
    return (d < 0 ? std::string("?") : std::string(1, static_cast<char>('0' + d))) + a->digit;
  }
  // High nibble first: 0x21 0x17 reads "2117", and 0x21 0xA0 reads "210" since its last nibble is
  // dropped.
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
  // An extension without a number also yields "", so an empty search would otherwise match one.
  if (number.empty()) return std::nullopt;
  // Extensions whose entry is a special access code are passed over, and of equal numbers the
  // lowest extension wins.
  for (int i = 0; i <= code::party::kExtension.last; ++i)
    if (numbers_[static_cast<std::size_t>(2 * i)] != code::access::kNoNumberMark && ExtensionNumber(i) == number)
      return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

std::string PbxPicture::PartyName(std::uint8_t p) const {
  namespace party = code::party;
  char b[16];
  const code::Party* row = code::Find(party::kRows, p);
  // The codes with a word of their own: the named ports, the empty slot
  // (line 59's place), none, DISA, the feature party, the markers.
  if (row && row->shown) return row->shown;
  if (party::kExtension.Has(p)) {
    const std::string n = ExtensionNumber(p);
    if (!n.empty()) return n;
    std::snprintf(b, sizeof b, "ext%d", p);
  } else if (party::kUnnamedPort.Has(p)) {
    std::snprintf(b, sizeof b, "port%d", p);
  } else if (party::kHuntGroup.Has(p)) {
    std::snprintf(b, sizeof b, "group %d", p - party::kHuntGroup.first + 1);
  } else if (party::kLine.Has(p) || party::kLine60.Has(p)) {
    std::snprintf(b, sizeof b, "line %d", p - party::kLineBase);
  } else {
    std::snprintf(b, sizeof b, "0x%02X", p);
  }
  return b;
}

// Party and line states share one table, so both functions give the same word for a code.
const char* PartyStateName(std::uint8_t state) { return code::StateName(state); }

const char* LineStateName(std::uint8_t state) { return code::StateName(state); }

const char* InitModeName(std::uint8_t mode) { return code::mode::LabelOf(mode); }

const char* StatusText(std::uint8_t c) { return code::StatusName(c); }

const char* MessageName(std::uint8_t type) { return code::AppMessageName(type); }

std::optional<std::uint8_t> MessageTypeNamed(const std::string& name) {
  for (int t = 0; t < msg::kTypes; ++t) {
    const char* n = MessageName(static_cast<std::uint8_t>(t));
    // A type without a name gives nullptr, which must not be compared with a string.
    if (n && name == n) return static_cast<std::uint8_t>(t);
  }
  return std::nullopt;
}

}  // namespace vorn::client
