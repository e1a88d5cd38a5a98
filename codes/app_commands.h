#pragma once
#include "codes/app_messages.h"
#include "codes/code_list.h"

// What an application sends: the type byte of its frames, a command code.
namespace vorn::code {

// The payload a command carries.
#define VORN_COMMAND_SHAPES(X)                                                         \
  X(kNone, "none")                       /* nothing */                                 \
  X(kParty, "party")                     /* [p] */                                     \
  X(kLine, "line")                       /* [n] */                                     \
  X(kByte, "byte")                       /* [v]: a key, digit, mode or message type */ \
  X(kText, "text")                       /* [characters..., 0] */                      \
  X(kPartyByte, "party-byte")            /* [p, v] */                                  \
  X(kPartyKeys, "party-keys")            /* [p, n, n keys] */                          \
  X(kPartyData, "party-data")            /* [p, L (u16), L bytes] */                   \
  X(kLineParty, "line-party")            /* [x, p] */                                  \
  X(kByteText, "byte-text")              /* [s, characters..., 0] */                   \
  X(kIdData, "id-data")                  /* [id, L (u16), L bytes] */                  \
  X(kByteParty, "byte-party")            /* [c, p] */                                  \
  X(kPartyCommand, "party-command")      /* [b, p, L (u16), L bytes] */                \
  X(kBytes, "bytes")                     /* one byte or more */                        \
  X(kSubscription, "subscription")       /* [t, v] */                                  \
  X(kPassword, "password")               /* [n, n bytes] */
VORN_CODE_ENUM(CommandShape, VORN_COMMAND_SHAPES)

// The groups, by the high nibble of the code: which codes reach the
// dispatcher, and whether the group is served before the log-on. The older
// build's party group ends one code earlier.
struct CommandGroup : Row {
  std::uint8_t lastCode;
  std::uint8_t lastCodeOlder;
  bool needsLogOn;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("lastCode", lastCode);
    f("lastCodeOlder", lastCodeOlder);
    f("needsLogOn", needsLogOn);
  }
};

// Bit c: status c of message 11 may answer the command.
constexpr std::uint16_t Statuses(std::uint8_t a, std::uint8_t b = 0) {
  return static_cast<std::uint16_t>((a ? 1u << a : 0u) | (b ? 1u << b : 0u));
}

// One command: what it carries, the payload bytes it needs before it acts
// (shorter, it is dropped; 0x44, 0x46, 0x61 and 0x63 need their declared
// bytes on top), its own answer (a message type, kNoCode for none), whether
// that answer comes only when the PBX answers, the status codes that may
// answer it, whether it holds its connection while it waits for the PBX,
// and whether the older build has it.
struct Command : Row {
  CommandShape shape;
  std::uint8_t minLength;
  std::uint8_t reply;
  bool later;
  std::uint16_t statuses;
  bool waits;
  bool older;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("shape", NameOf(shape));
    f("minLength", minLength);
    f("reply", CodeRef{reply});
    f("later", later);
    f("statuses", CodeSet{statuses});
    f("waits", waits);
    f("older", older);
  }
};

// group code, C++ name, name, last code, last code of the older build, needs the log-on
#define VORN_COMMAND_GROUPS(ONE, RANGE)                                \
  ONE(0x00, kGroupQueries, "group-queries", 0x0D, 0x0D, true)          \
  ONE(0x20, kGroupCallControl, "group-call-control", 0x2C, 0x2C, true) \
  ONE(0x40, kGroupParty, "group-party", 0x46, 0x45, true)              \
  ONE(0x50, kGroupFeatures, "group-features", 0x54, 0x54, true)        \
  ONE(0x60, kGroupTables, "group-tables", 0x64, 0x64, true)            \
  ONE(0x70, kGroupLogOn, "group-log-on", 0x76, 0x76, false)

// What answers which command, by its group: every command that has the PBX
// sent a frame hears status 7 when the link's queue was too full to take
// it; the party group hears message 20 [p, 0] while another application
// holds the party; the log-on group hears status 1 until the PBX has
// delivered its tables.
#define VORN_Q msg::kQueryReply, false, 0
#define VORN_PBX kNoCode, false, Statuses(status::kRequestRefused)
#define VORN_PARTY msg::kLock, false, Statuses(status::kRequestRefused)
#define VORN_LOGON_GROUP kNoCode, false, Statuses(status::kTablesNotLoaded)

// code, C++ name, name, shape, minimum length, reply, later, statuses, waits, older build
#define VORN_APP_COMMANDS(ONE, RANGE)                                                                    \
  ONE(0x00, kQueryOwnExtension, "query-own-extension", Shape::kNone, 0, VORN_Q, false, true)             \
  ONE(0x01, kQueryPartyState, "query-party-state", Shape::kParty, 1, VORN_Q, false, true)                \
  ONE(0x02, kQueryPartyLine, "query-party-line", Shape::kParty, 1, VORN_Q, false, true)                  \
  ONE(0x03, kQueryLineState, "query-line-state", Shape::kLine, 1, VORN_Q, false, true)                   \
  ONE(0x04, kQueryPartyA, "query-party-a", Shape::kLine, 1, VORN_Q, false, true)                         \
  ONE(0x05, kQueryPartyB, "query-party-b", Shape::kLine, 1, VORN_Q, false, true)                         \
  ONE(0x06, kQueryPartyC, "query-party-c", Shape::kLine, 1, VORN_Q, false, true)                         \
  ONE(0x07, kQueryLineDigits, "query-line-digits", Shape::kLine, 1, VORN_Q, false, true)                 \
  ONE(0x08, kQueryLineInfo, "query-line-info", Shape::kLine, 1, VORN_Q, false, true)                     \
  ONE(0x09, kQuerySpecialLines, "query-special-lines", Shape::kNone, 0, VORN_Q, false, true)             \
  ONE(0x0A, kQueryPartyOfNumber, "query-party-of-number", Shape::kText, 1, VORN_Q, false, true)          \
  ONE(0x0B, kQueryNumberOfParty, "query-number-of-party", Shape::kParty, 1, VORN_Q, false, true)         \
  ONE(0x0C, kQueryReserved, "query-reserved", Shape::kNone, 0, VORN_Q, false, true)                      \
  ONE(0x0D, kQueryLineMarker, "query-line-marker", Shape::kLine, 1, VORN_Q, false, true)                 \
  ONE(0x20, kKeyFE, "key-fe", Shape::kNone, 0, VORN_PBX, false, true)                                    \
  ONE(0x21, kKeyFD, "key-fd", Shape::kNone, 0, VORN_PBX, false, true)                                    \
  ONE(0x22, kFeature8, "feature-8", Shape::kNone, 0, VORN_PBX, false, true)                              \
  ONE(0x23, kSelectLine, "select-line", Shape::kLine, 1, VORN_PBX, false, true)                          \
  ONE(0x24, kSelectParty, "select-party", Shape::kParty, 1, VORN_PBX, false, true)                       \
  ONE(0x25, kDial, "dial", Shape::kText, 1, VORN_PBX, false, true)                                       \
  ONE(0x26, kSetMode, "set-mode", Shape::kByte, 1, VORN_PBX, false, true)                                \
  ONE(0x27, kKey, "key", Shape::kByte, 1, VORN_PBX, false, true)                                         \
  ONE(0x28, kDigit2, "digit-2", Shape::kByte, 1, VORN_PBX, false, true)                                  \
  ONE(0x29, kAnswer, "answer", Shape::kNone, 0, VORN_PBX, true, true)                                    \
  ONE(0x2A, kRetrieveHold, "retrieve-hold", Shape::kNone, 0, VORN_PBX, false, true)                      \
  ONE(0x2B, kFeature8Release, "feature-8-release", Shape::kNone, 0, VORN_PBX, false, true)               \
  ONE(0x2C, kLastLine, "last-line", Shape::kNone, 0, VORN_PBX, false, true)                              \
  ONE(0x40, kSuperviseOn, "supervise-on", Shape::kParty, 1, VORN_PARTY, false, true)                     \
  ONE(0x41, kSuperviseOff, "supervise-off", Shape::kParty, 1, VORN_PARTY, false, true)                   \
  ONE(0x42, kPartyFeature, "party-feature", Shape::kPartyByte, 2, VORN_PARTY, false, true)               \
  ONE(0x43, kLock, "lock", Shape::kPartyByte, 2, VORN_PARTY, false, true)                                \
  ONE(0x44, kPartyKeys, "party-keys", Shape::kPartyKeys, 2, VORN_PARTY, false, true)                     \
  ONE(0x45, kSuperviseFull, "supervise-full", Shape::kParty, 1, VORN_PARTY, false, true)                 \
  ONE(0x46, kPartyData, "party-data", Shape::kPartyData, 3, VORN_PARTY, false, false)                    \
  ONE(0x50, kLineParty, "line-party", Shape::kLineParty, 2, VORN_PBX, false, true)                       \
  ONE(0x51, kNumber, "number", Shape::kByteText, 2, VORN_PBX, false, true)                               \
  ONE(0x52, kNumberFlagged, "number-flagged", Shape::kByteText, 2, VORN_PBX, false, true)                \
  ONE(0x53, kLineCommand, "line-command", Shape::kByte, 1, VORN_PBX, false, true)                        \
  ONE(0x54, kHandOn, "hand-on", Shape::kPartyByte, 2, VORN_PBX, true, true)                              \
  ONE(0x60, kReadTable, "read-table", Shape::kByte, 1, msg::kTableReply, true,                           \
      Statuses(status::kRequestRefused), false, true)                                                    \
  ONE(0x61, kWriteTable, "write-table", Shape::kIdData, 3, msg::kTableWriteDone, true,                   \
      Statuses(status::kRequestRefused), false, true)                                                    \
  ONE(0x62, kPartyRequest, "party-request", Shape::kByteParty, 2, msg::kPartyReply, true,                \
      Statuses(status::kRequestRefused), false, true)                                                    \
  ONE(0x63, kPartyCommand, "party-command", Shape::kPartyCommand, 4, VORN_PBX, false, true)              \
  ONE(0x64, kDataRequest, "data-request", Shape::kBytes, 1, msg::kDataReply, true,                       \
      Statuses(status::kRequestRefused), false, true)                                                    \
  ONE(0x70, kSubscribe, "subscribe", Shape::kSubscription, 2, VORN_LOGON_GROUP, false, true)             \
  ONE(0x71, kLogOn, "log-on", Shape::kPassword, 1, msg::kSnapshotEnd, false,                             \
      Statuses(status::kTablesNotLoaded, status::kWrongPassword), false, true)                           \
  ONE(0x72, kRefresh, "refresh", Shape::kNone, 0, kNoCode, false,                                        \
      Statuses(status::kTablesNotLoaded, status::kRequestRefused), false, true)                          \
  ONE(0x73, kEndHoldSupervision, "end-hold-supervision", Shape::kLine, 1, VORN_LOGON_GROUP, false, true) \
  ONE(0x75, kNoOperation, "no-operation", Shape::kNone, 0, VORN_LOGON_GROUP, false, true)                \
  ONE(0x76, kEventFilter, "event-filter", Shape::kParty, 1, VORN_LOGON_GROUP, false, true)

namespace cmd {
using Shape = CommandShape;
VORN_CODE_LIST(CommandGroup, kGroups, VORN_COMMAND_GROUPS)
VORN_CODE_LIST(Command, kRows, VORN_APP_COMMANDS)

// Whether an application may send `code`: its group's, up to the group's
// last code.
constexpr bool IsValid(std::uint8_t code, bool olderBuild = false) {
  const CommandGroup* g = Find(kGroups, code & 0xF0);
  return g && code <= (olderBuild ? g->lastCodeOlder : g->lastCode);
}
}  // namespace cmd

#undef VORN_Q
#undef VORN_PBX
#undef VORN_PARTY
#undef VORN_LOGON_GROUP

}  // namespace vorn::code
