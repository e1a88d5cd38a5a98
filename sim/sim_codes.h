#pragma once
#include <cstddef>
#include <cstdint>

// The protocol's codes as the simulator writes and reads them: its own copy,
// on purpose, written from the protocol and not from the server's lists
// (codes/), so that a misreading of the protocol cannot hide in code both
// sides share. The names are the server's, so that each code has one name;
// the test tests/sim/sim_codes_test.cpp compares every row here with the
// server's row of the same name, and a mistake in either fails it.
//
// Each row: the server's namespace of the code (inside vorn::code), its C++
// name, its first and last value (the same for a single code).
#define VORN_SIM_CODES(X)                                                                  \
  /* PBX message types */                                                                  \
  X(pbxmsg, kEvents, 1, 1)                                                                 \
  X(pbxmsg, kExtensionTable, 3, 3)                                                         \
  X(pbxmsg, kGroupTable, 4, 4)                                                             \
  X(pbxmsg, kClock, 5, 5)                                                                  \
  X(pbxmsg, kConfiguration, 7, 7)                                                          \
  X(pbxmsg, kTableAnswer, 9, 9)                                                            \
  X(pbxmsg, kDataAnswer, 10, 10)                                                           \
  X(pbxmsg, kReportIn, 18, 18)                                                             \
  X(pbxmsg, kPartyAnswer, 101, 105)                                                        \
  /* What the server's frames begin with, and the commands of [0x03, ...] */               \
  X(frame, kProbe, 0x00, 0x00)                                                             \
  X(frame, kKey, 0x01, 0x01)                                                               \
  X(frame, kKey2, 0x02, 0x02)                                                              \
  X(frame, kCommand, 0x03, 0x03)                                                           \
  X(frame, kCommandAs, 0x04, 0x04)                                                         \
  X(frame, kKeysFor, 0x05, 0x05)                                                           \
  X(frame, kDebugPair, 0x06, 0x06)                                                         \
  X(pbxcmd, kReadTable, 0x08, 0x08)                                                        \
  X(pbxcmd, kWriteTable, 0x09, 0x09)                                                       \
  X(pbxcmd, kDataRequest, 0x0A, 0x0A)                                                      \
  X(pbxcmd, kLineCommand, 0x0F, 0x0F)                                                      \
  X(pbxcmd, kNumber, 0x10, 0x10)                                                           \
  X(pbxcmd, kLineParty, 0x11, 0x11)                                                        \
  X(pbxcmd, kSetMode, 0x12, 0x12)                                                          \
  X(pbxcmd, kResync, 0x16, 0x16)                                                           \
  X(pbxcmd, kExtensionInit, 0x1E, 0x1E)                                                    \
  X(pbxcmd, kFeature, 0x1F, 0x1F)                                                          \
  X(pbxcmd, kPartyRequest, 0x6B, 0x6B)                                                     \
  X(supervision, kOff, 0x00, 0x00)                                                         \
  X(numberflag, kPlain, 0x00, 0x00)                                                        \
  X(table, kClock, 0x00, 0x00)                                                             \
  X(table, kAttendantClass, 0x83, 0x83)                                                    \
  X(table, kExtensionFlags, 0x8A, 0x8A)                                                    \
  /* Keys of a terminal */                                                                 \
  X(key, kDigitZero, 10, 10)                                                               \
  X(key, kSelect, 13, 13)                                                                  \
  X(key, kLine, 0x80, 0xBF)                                                                \
  X(key, kLineHigh, 0xC0, 0xFB)                                                            \
  X(key, kPickUp, 0xFC, 0xFC)                                                              \
  X(key, kOnHook, 0xFD, 0xFD)                                                              \
  X(key, kClear, 0xFE, 0xFE)                                                               \
  /* Event records: their first bytes, the ends of their lists, the kinds */               \
  X(lead, kPartyStatusList, 0x80, 0x8F)                                                    \
  X(lead, kLineResetList, 0x90, 0x90)                                                      \
  X(lead, kSpecialLineList, 0xA0, 0xA0)                                                    \
  X(lead, kSequenceSet, 0xB0, 0xB0)                                                        \
  X(lead, kSequenceCheck, 0xB1, 0xB1)                                                      \
  X(lead, kLongLineRecord, 0xC0, 0xFF)                                                     \
  X(lead, kPartyListEnd, 0xBB, 0xBB)                                                       \
  X(lead, kListEnd, 0xEE, 0xEE)                                                            \
  X(selector, kIdle, 0, 0)                                                                 \
  X(selector, kLockedOut, 2, 2)                                                            \
  X(selector, kDialling, 4, 4)                                                             \
  X(kind, kConnect, 0, 0)                                                                  \
  X(kind, kAnswered, 1, 1)                                                                 \
  X(kind, kHold, 7, 7)                                                                     \
  X(kind, kInfo, 9, 9)                                                                     \
  X(kind, kOfferInfo, 10, 10)                                                              \
  X(kind, kFeature, 15, 15)                                                                \
  X(kind, kPark, 16, 16)                                                                   \
  X(kind, kEnd, 20, 20)                                                                    \
  X(attr, kNotAnswered, 0xFF, 0xFF)     /* byte 7: an outward call not answered */         \
  /* States of parties and lines */                                                        \
  X(state, kIdle, 0x00, 0x00)                                                              \
  X(state, kLockedOut, 0x02, 0x02)                                                         \
  X(state, kDialling, 0x10, 0x10)                                                          \
  X(state, kCalling, 0x20, 0x20)                                                           \
  X(state, kCallingOut, 0x22, 0x22)                                                        \
  X(state, kRinging, 0x40, 0x40)                                                           \
  X(state, kRingingIn, 0x41, 0x41)                                                         \
  X(state, kRingingOut, 0x42, 0x42)                                                        \
  X(state, kTalking, 0x80, 0x80)                                                           \
  X(state, kTalkingIn, 0x81, 0x81)                                                         \
  X(state, kTalkingOut, 0x82, 0x82)                                                        \
  X(state, kHold, 0x87, 0x87)                                                              \
  X(state, kPark, 0x88, 0x88)                                                              \
  X(state, kCallInfo, 0x8C, 0x8C)                                                          \
  /* Party codes */                                                                        \
  X(party, kHuntGroup, 113, 120)                                                           \
  X(party, kEmpty, 0xBB, 0xBB)                                                             \
  X(party, kOutsideCalled, 0xC5, 0xC5)  /* the dialled side of an outgoing call, a park */ \
  X(party, kOutsideCaller, 0xCE, 0xCE)  /* the outside caller of an incoming call */       \
  X(party, kFeature, 0xDD, 0xDD)        /* the PBX's announcement */                       \
  X(party, kNone, 0xEE, 0xEE)                                                              \
  X(party, kNoParty, 0xFF, 0xFF)        /* heads the frames until a mode is set */         \
  /* The second byte of a numbering entry [0xFF, code] that holds no number */             \
  X(access, kAccess71, 0xF1, 0xF1)                                                         \
  X(access, kAccess72, 0xF2, 0xF2)                                                         \
  X(access, kAccess58, 0xFA, 0xFA)                                                         \
  X(access, kAccess77, 0xFC, 0xFC)                                                         \
  X(access, kAccess77Alt, 0xFD, 0xFD)                                                      \
  X(access, kNoNumber, 0xFF, 0xFF)                                                         \
  /* Framing */                                                                            \
  X(link, kPbxStart, 0x7E, 0x7E)                                                           \
  X(link, kNak, 0xFE, 0xFE)                                                                \
  X(link, kAck, 0xFF, 0xFF)

namespace vorn::sim {

// A run of codes that mean one thing.
struct CodeRange {
  std::uint8_t first;
  std::uint8_t last;
  constexpr bool Has(unsigned v) const { return v >= first && v <= last; }
};

#define VORN_SIM_CODE(ns, id, first, last)  \
  namespace ns {                            \
  inline constexpr std::uint8_t id = first; \
  }
#define VORN_SIM_CODE_RANGE(ns, id, first, last)     \
  namespace ns {                                     \
  inline constexpr CodeRange id##Range{first, last}; \
  }
VORN_SIM_CODES(VORN_SIM_CODE)
VORN_SIM_CODES(VORN_SIM_CODE_RANGE)
#undef VORN_SIM_CODE
#undef VORN_SIM_CODE_RANGE

// Line n as a party, and the bit of a line list's entry that says freed.
namespace party {
inline constexpr std::uint8_t kLineBase = 0x80;
}  // namespace party
namespace lead {
inline constexpr std::uint8_t kFreedBit = 0x80;
// A party status list's first byte: the lead and its selector.
constexpr std::uint8_t PartyList(std::uint8_t selector) {
  return static_cast<std::uint8_t>(kPartyStatusList | selector);
}
// A long line record's first byte.
constexpr std::uint8_t LongRecord(int line) { return static_cast<std::uint8_t>(kLongLineRecord | line); }
}  // namespace lead
namespace access {
// The first byte of a numbering entry that holds no number.
inline constexpr std::uint8_t kNoNumberMark = 0xFF;
}  // namespace access

// Every row, for the comparison with the server's lists.
struct SimCode {
  const char* ns;
  const char* cppName;
  std::uint8_t first;
  std::uint8_t last;
};
#define VORN_SIM_CODE_ROW(ns, id, first, last) {#ns, #id, first, last},
inline constexpr SimCode kSimCodes[] = {VORN_SIM_CODES(VORN_SIM_CODE_ROW)};
#undef VORN_SIM_CODE_ROW

}  // namespace vorn::sim
