#include "pbx/mirror.h"

#include <cstring>

namespace vorn {

namespace {

// A digit of a stored extension number as shown: the PBX's numbering table
// uses 10 for the digit 0, yet a 0 nibble inside a four-digit number can
// only be the digit 0 as well.
char NumberDigit(std::uint8_t nibble) {
  if (nibble == 0 || nibble == 10) return '0';
  if (nibble <= 9) return static_cast<char>('0' + nibble);
  return ' ';
}

}  // namespace

void PackDigits(std::uint8_t* out, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    std::uint8_t v = 0;
    if (c == '0')
      v = 10;
    else if (c >= '1' && c <= '9')
      v = static_cast<std::uint8_t>(c - '0');
    // The high nibble is assigned, which also clears the low one, so the buffer need not be zeroed
    // first. "205" packs to 0x2A 0x50.
    if (i % 2 == 0)
      out[i / 2] = static_cast<std::uint8_t>(v << 4);
    else
      out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | v);
  }
}

void UnpackDigits(char* out, const std::uint8_t* packed, std::size_t n) {
  // On a refused count the buffer is left untouched, so the caller must have filled it beforehand.
  if (n == 0 || n > 20) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t v = (i % 2 == 0) ? (packed[i / 2] >> 4) : (packed[i / 2] & 0x0F);
    if (v >= 1 && v <= 9)
      out[i] = static_cast<char>('0' + v);
    else if (v == 10)
      out[i] = '0';
    else
      out[i] = ' ';
  }
}

const char* ServicePortName(PartyCode code) {
  // The named ports lie among 106-127; the codes from the lines up that
  // the list shows by a word are no ports.
  if (code >= party::kLineBase) return nullptr;
  const code::Party* p = code::Find(party::kRows, code);
  return p ? p->shown : nullptr;
}

std::uint8_t Mirror::FeatureDigit(std::uint8_t code) const {
  // The mask drops the top bit: 0x81 and 0x01 name the same feature.
  const int index = layout::kFeatureDigitBase + (code & 0x7F);
  if (index >= kConfigBytes) return 0;
  const std::uint8_t d = pbxConfig[index];
  return d == 10 ? 0 : d;
}

std::uint8_t Mirror::FindExtensionByNumber(std::uint8_t b0, std::uint8_t b1) const {
  for (int i = 0; i < kExtensions; ++i) {
    if (extensionNumberTable[i][0] == b0 && extensionNumberTable[i][1] == b1) return static_cast<std::uint8_t>(i);
  }
  return party::kNoParty;
}

namespace {

// The numbering entry's code of the access code "feature digit, then
// `digit`", or 0 when the feature has none such.
std::uint8_t AccessCodeOf(std::uint8_t feature, char digit) {
  for (const code::AccessCode& a : code::access::kRows)
    if (a.feature == feature && a.digit == digit) return a.first;
  return 0;
}

}  // namespace

std::uint16_t Mirror::PartyCodeOfNumber(std::string_view text) const {
  // Bit 8: the low byte is not an extension looked up by its number.
  constexpr std::uint16_t kNotPlain = 0x100;
  constexpr std::uint16_t kNotRecognised = kNotPlain | party::kNoParty;
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  const char c0 = at(0);
  const char c1 = at(1);
  if (c0 == ' ') return kNotPlain | party::kEmpty;
  const int d = c0 - '0';
  namespace F = code::feature;
  if (d == FeatureDigit(F::kFeature1)) {
    const char number[4] = {c0, c1, at(2), at(3)};
    std::uint8_t packed[2];
    PackDigits(packed, number, 4);
    return FindExtensionByNumber(packed[0], packed[1]);
  }
  if (d == FeatureDigit(F::kFeature2)) {
    if (c1 < '1' || c1 > '8') return kNotRecognised;
    return static_cast<std::uint16_t>(kNotPlain | (party::kHuntGroup.first + (c1 - '1')));
  }
  // The access codes of features 5 and 7, found by their numbering entry.
  for (const std::uint8_t feature : {F::kFeature5, F::kFeature7}) {
    if (d != FeatureDigit(feature)) continue;
    const std::uint8_t entry = AccessCodeOf(feature, c1);
    if (entry == 0) return kNotRecognised;
    return static_cast<std::uint16_t>(kNotPlain | FindExtensionByNumber(code::access::kNoNumberMark, entry));
  }
  if (d == FeatureDigit(F::kFeature8)) return kNotPlain | party::kFeature;
  return kNotRecognised;
}

int Mirror::DisplayNumberOfParty(PartyCode code, char out[5]) const {
  auto featureChar = [&](std::uint8_t feature) { return static_cast<char>('0' + FeatureDigit(feature)); };
  auto put4 = [&](char a, char b, char c, char d) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
  };
  if (code < kExtensions) {
    const std::uint8_t* e = extensionNumberTable[code];
    if (e[0] != code::access::kNoNumberMark) {
      put4(NumberDigit(e[0] >> 4), NumberDigit(e[0] & 0x0F), NumberDigit(e[1] >> 4), NumberDigit(e[1] & 0x0F));
      return 1;
    }
    // An access code shows as its feature digit and its digit.
    const code::AccessCode* a = code::Find(code::access::kRows, e[1]);
    if (a && a->feature != 0)
      put4(featureChar(a->feature), a->digit, ' ', ' ');
    else
      put4(' ', ' ', ' ', ' ');
    return 0;
  }
  if (code <= party::kUnnamedPort.last) {
    out[0] = '\0';
    return 0;
  }
  if (const char* name = ServicePortName(code)) {
    std::memcpy(out, name, 5);
    return 0;
  }
  if (code <= party::kHuntGroup.last) {
    put4(featureChar(code::feature::kFeature2), static_cast<char>('1' + (code - party::kHuntGroup.first)), ' ', ' ');
    return 0;
  }
  switch (code) {
    case party::kEmpty:
    case party::kNoParty: put4(' ', ' ', ' ', ' '); return 1;
    case party::kFeature: put4(featureChar(code::feature::kFeature8), ' ', ' ', ' '); return 1;
    case party::kDisa: put4('D', 'I', 'S', 'A'); return 1;
    default: out[0] = '\0'; return 0;
  }
}

}  // namespace vorn
