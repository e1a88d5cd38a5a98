#pragma once
#include "codes/code_list.h"

// The keys the server presses on a terminal of the PBX ([0x01, key] for its
// own, [0x02, key] on the second channel, [0x05, party, n, keys] for a
// party), the feature digits of the configuration record, and the second
// byte of a numbering entry that holds an access code instead of a number.
namespace vorn::code {

using Key = PlainRow;

// key, C++ name, name. A line's key has two forms; the PBX's own protocol
// makes the 0xC0 form of lines 60 to 63 the same bytes as 0xFC to 0xFF.
#define VORN_KEYS(ONE, RANGE)                                                                  \
  RANGE(1, 9, kDigit, "digit")                  /* the digits 1 to 9 */                        \
  ONE(10, kDigitZero, "digit-zero")             /* the digit 0 */                              \
  ONE(13, kSelect, "select")                    /* the next key names a party or a line */     \
  RANGE(0x80, 0xBF, kLine, "line")              /* 0x80 | n: line n */                         \
  RANGE(0xC0, 0xFB, kLineHigh, "line-high")     /* 0xC0 | n: line n, after kSelect */          \
  ONE(0xFC, kPickUp, "pick-up")                 /* answer; select a line; a feature follows */ \
  ONE(0xFD, kOnHook, "on-hook")                 /* back on the hook */                         \
  ONE(0xFE, kClear, "clear")                    /* clears what the terminal had */

namespace key {
VORN_CODE_LIST(Key, kRows, VORN_KEYS)
}  // namespace key

// Feature k (1 to 9) is reached by the dial digit in byte 26 + k of the
// configuration record; the code 0x80 + k names that digit.
struct Feature : Row {
  std::uint8_t configByte;
  std::uint8_t digitCode;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("configByte", configByte);
    f("digitCode", digitCode);
  }
};

// feature, C++ name, name, its byte of the configuration record, the code of its digit
#define VORN_FEATURES(ONE, RANGE)                                                                   \
  ONE(1, kFeature1, "feature-1", 27, 0x81)        /* extension numbers begin with it */             \
  ONE(2, kFeature2, "feature-2", 28, 0x82)        /* the hunt group prefix */                       \
  ONE(3, kFeature3, "feature-3", 29, 0x83)        /* gives a held call back to its holder */        \
  ONE(4, kFeature4, "feature-4", 30, 0x84)        /* picks up a special line */                     \
  ONE(5, kFeature5, "feature-5", 31, 0x85)        /* retrieves a call on hold; the access code 8 */ \
  ONE(6, kFeature6, "feature-6", 32, 0x86)                                                          \
  ONE(7, kFeature7, "feature-7", 33, 0x87)        /* the access codes 1, 2 and 7 */                 \
  ONE(8, kFeature8, "feature-8", 34, 0x88)        /* hands a call on; the feature party */          \
  ONE(9, kFeature9, "feature-9", 35, 0x89)        /* before dialling; after an answer */

namespace feature {
VORN_CODE_LIST(Feature, kRows, VORN_FEATURES)
inline constexpr std::uint8_t kFirstConfigByte = 26;  // byte 26 + k
inline constexpr std::uint8_t kDigitCodeBase = 0x80;  // code 0x80 + k
}  // namespace feature

// A numbering entry [0xFF, code] holds no number; its code may name an
// access code made of a feature digit and one more digit.
struct AccessCode : Row {
  std::uint8_t feature;
  char digit;
  const char* installerText;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("feature", feature);
    f("digit", digit);
    f("installerText", installerText);
  }
};

// code, C++ name, name, the feature whose digit leads, the digit after it, the installer's text
#define VORN_ACCESS_CODES(ONE, RANGE)                     \
  ONE(0xF1, kAccess71, "access-71", 7, '1', "Pt1")        \
  ONE(0xF2, kAccess72, "access-72", 7, '2', "Pt2")        \
  ONE(0xFA, kAccess58, "access-58", 5, '8', "Bus")        \
  ONE(0xFC, kAccess77, "access-77", 7, '7', "Cor")        \
  ONE(0xFD, kAccess77Alt, "access-77-alt", 7, '7', "Cor") \
  ONE(0xFF, kNoNumber, "no-number", 0, 0, "")

namespace access {
VORN_CODE_LIST(AccessCode, kRows, VORN_ACCESS_CODES)
// The first byte of an entry that holds no number.
inline constexpr std::uint8_t kNoNumberMark = 0xFF;
}  // namespace access

}  // namespace vorn::code
