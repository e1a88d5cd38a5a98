#pragma once
#include "codes/code_list.h"

// The PBX's one-byte address of a call party (PartyCode).
namespace vorn::code {

// One party code or run of them: what the client shows for it (nullptr
// where it shows the code's own number, name or line).
struct Party : Row {
  const char* shown;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("shown", shown);
  }
};

// first (and last) code, C++ name, name, shown as
#define VORN_PARTIES(ONE, RANGE)                                                                          \
  RANGE(0, 95, kExtension, "extension", nullptr)       /* by index; the numbering gives its number */     \
  RANGE(96, 105, kUnnamedPort, "unnamed-port", nullptr)                                                   \
  ONE(106, kPortCorr, "port-corr", "Corr")                                                                \
  ONE(107, kPortAtu1, "port-atu-1", "Atu1")                                                               \
  ONE(108, kPortAtu2, "port-atu-2", "Atu2")                                                               \
  ONE(109, kPortPrt1, "port-prt-1", "Prt1")                                                               \
  ONE(110, kPortPrt2, "port-prt-2", "Prt2")                                                               \
  ONE(111, kPortBusc, "port-busc", "Busc")                                                                \
  ONE(112, kPortPage, "port-page", "Page")                                                                \
  RANGE(113, 120, kHuntGroup, "hunt-group", nullptr)   /* hunt groups 1 to 8 */                           \
  ONE(121, kPortPage121, "port-page-121", "Page")                                                         \
  ONE(122, kPortEmg1, "port-emg-1", "Emg1")                                                               \
  ONE(123, kPortEmg2, "port-emg-2", "Emg2")                                                               \
  ONE(124, kPortEmer, "port-emer", "Emer")                                                                \
  ONE(125, kPortPtE1, "port-pt-e-1", "PtE1")                                                              \
  ONE(126, kPortPtE2, "port-pt-e-2", "PtE2")                                                              \
  ONE(127, kPortMode, "port-mode", "Mode")                                                                \
  RANGE(0x80, 0xBA, kLine, "line", nullptr)            /* 0x80 + n: line n */                             \
  ONE(0xBB, kEmpty, "empty", "-")                      /* an empty slot; line 59 has no code */           \
  RANGE(0xBC, 0xBF, kLine60, "line-60", nullptr)       /* lines 60 to 63 */                               \
  ONE(0xC5, kOutsideCalled, "outside-called", "outside-called") /* the far end of a call made outwards */ \
  ONE(0xCE, kOutsideCaller, "outside-caller", "outside-caller") /* the far end of a call from outside */  \
  ONE(0xDD, kFeature, "feature", "feature")            /* the feature party */                            \
  ONE(0xEE, kNone, "none", "none")                                                                        \
  ONE(0xFA, kDisa, "disa", "DISA")                                                                        \
  ONE(0xFC, kUnknownOwn, "unknown-own", nullptr)       /* the own extension before the PBX reports in */  \
  ONE(0xFF, kNoParty, "no-party", "none")

namespace party {
VORN_CODE_LIST(Party, kRows, VORN_PARTIES)
// Line n is the party 0x80 + n.
inline constexpr std::uint8_t kLineBase = 0x80;
}  // namespace party

}  // namespace vorn::code
