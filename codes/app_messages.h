#pragma once
#include "codes/code_list.h"
#include "codes/statuses.h"

// What the server sends an application: the type byte of its frames, a
// message type, 0 to 28, with one subscription word each.
namespace vorn::code {

// The payload a message carries.
#define VORN_MESSAGE_SHAPES(X)                                                              \
  X(kQueryReply, "query-reply")    /* [query code, value...] */                             \
  X(kCodeList, "code-list")        /* line codes, one byte each */                          \
  X(kLineRecord, "line-record")    /* 30 bytes: line, parties A B C, state, info, digits */ \
  X(kCode, "code")                 /* [code] */                                             \
  X(kDisplay, "display")           /* 25 bytes: a text and its terminator */                \
  X(kByte, "byte")                 /* one byte */                                           \
  X(kState, "state")               /* [state] */                                            \
  X(kNumbering, "numbering")       /* 96 two-byte entries, packed digits */                 \
  X(kLineList, "line-list")        /* line codes: bit 7 clear taken, set freed */           \
  X(kTableData, "table-data")      /* [table code, data...] */                              \
  X(kConfig, "config")             /* 39 bytes; byte 38 the server's own extension */       \
  X(kStatus, "status")             /* [status code] */                                      \
  X(kPair, "pair")                 /* two bytes */                                          \
  X(kPartyPair, "party-pair")      /* two parties, as a line record's A and B */            \
  X(kClock, "clock")               /* the PBX's clock record */                             \
  X(kPartyState, "party-state")    /* [party, state] */                                     \
  X(kEmpty, "empty")               /* nothing */                                            \
  X(kBytes, "bytes")               /* as the PBX sent them */                               \
  X(kLock, "lock")                 /* [party, 0 or 1] */                                    \
  X(kPartyReply, "party-reply")    /* [PBX message type, data...] */                        \
  X(kMode, "mode")                 /* [initialization mode] */                              \
  X(kId, "id")                     /* [table write id] */                                   \
  X(kDataReply, "data-reply")      /* [request code, data...] */                            \
  X(kParty, "party")               /* [party] */                                            \
  X(kGroups, "groups")             /* 8 hunt groups of 16 bytes */
VORN_CODE_ENUM(MessageShape, VORN_MESSAGE_SHAPES)

// One message: its payload, the bytes it has at least when the server sends
// it, who receives it, whether the log-on's snapshot sends it, and whether
// the older build sends it.
struct AppMessage : Row {
  MessageShape shape;
  std::uint16_t minLength;
  Delivery delivery;
  bool snapshot;
  bool older;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("shape", NameOf(shape));
    f("minLength", minLength);
    f("delivery", NameOf(delivery));
    f("snapshot", snapshot);
    f("older", older);
  }
};

// type, C++ name, name, shape, minimum length, delivery, in the snapshot, older build
#define VORN_APP_MESSAGES(ONE, RANGE)                                                         \
  ONE(0, kQueryReply, "query-reply", Shape::kQueryReply, 2, To::kUnicast, false, true)        \
  ONE(1, kSpecialLines, "special-lines", Shape::kCodeList, 0, To::kBroadcast, false, true)    \
  ONE(2, kLineEvent8, "line-event-8", Shape::kLineRecord, 30, To::kBroadcast, false, true)    \
  ONE(3, kPbxCode, "pbx-code", Shape::kCode, 1, To::kBroadcast, false, true)                  \
  ONE(4, kPbxMessage13, "pbx-message-13", Shape::kDisplay, 25, To::kBroadcast, false, true)   \
  ONE(5, kPbxMessage14, "pbx-message-14", Shape::kByte, 1, To::kBroadcast, false, true)       \
  ONE(6, kOwnState, "own-state", Shape::kState, 1, To::kBroadcast, false, true)               \
  ONE(7, kNumbering, "numbering", Shape::kNumbering, 192, To::kBroadcast, true, true)         \
  ONE(8, kLineList, "line-list", Shape::kLineList, 0, To::kBroadcast, true, true)             \
  ONE(9, kTableReply, "table-reply", Shape::kTableData, 1, To::kTargeted, false, true)        \
  ONE(10, kConfig, "config", Shape::kConfig, 39, To::kBroadcast, true, true)                  \
  ONE(11, kStatus, "status", Shape::kStatus, 1, To::kByCode, false, true)                     \
  ONE(12, kLine, "line", Shape::kLineRecord, 30, To::kBroadcastFiltered, true, true)          \
  ONE(13, kLineEvent19, "line-event-19", Shape::kLineRecord, 30, To::kBroadcast, false, true) \
  ONE(14, kLineEvent20, "line-event-20", Shape::kLineRecord, 30, To::kBroadcast, false, true) \
  ONE(15, kPbxMessage15, "pbx-message-15", Shape::kPair, 2, To::kBroadcast, false, true)      \
  ONE(16, kPbxClock, "pbx-clock", Shape::kClock, 8, To::kBroadcast, false, true)              \
  ONE(17, kPartyState, "party-state", Shape::kPartyState, 2, To::kBroadcast, true, true)      \
  ONE(18, kSnapshotEnd, "snapshot-end", Shape::kEmpty, 0, To::kUnicast, true, true)           \
  ONE(19, kPbxMessage2, "pbx-message-2", Shape::kBytes, 0, To::kBroadcast, false, true)       \
  ONE(20, kLock, "lock", Shape::kLock, 2, To::kUnicast, false, true)                          \
  ONE(21, kPartyReply, "party-reply", Shape::kPartyReply, 1, To::kTargeted, false, true)      \
  ONE(22, kType22, "type-22", Shape::kBytes, 0, To::kNever, false, false)                     \
  ONE(23, kInitMode, "init-mode", Shape::kMode, 1, To::kBroadcast, false, true)               \
  ONE(24, kTableWriteDone, "table-write-done", Shape::kId, 1, To::kUnicast, false, true)      \
  ONE(25, kDataReply, "data-reply", Shape::kDataReply, 1, To::kTargeted, false, true)         \
  ONE(26, kPbxMessage106, "pbx-message-106", Shape::kParty, 1, To::kBroadcast, false, false)  \
  ONE(27, kGroups, "groups", Shape::kGroups, 128, To::kBroadcast, true, false)                \
  ONE(28, kMessage26, "message-26", Shape::kPartyPair, 2, To::kBroadcast, true, true)

namespace msg {
using Shape = MessageShape;
using To = Delivery;
VORN_CODE_LIST(AppMessage, kRows, VORN_APP_MESSAGES)
// One subscription word per type, 0 to 28.
inline constexpr int kTypes = sizeof kRows / sizeof kRows[0];
constexpr bool RunsWithoutGap() {
  for (int i = 0; i < kTypes; ++i)
    if (kRows[i].first != i || kRows[i].last != i) return false;
  return true;
}
static_assert(RunsWithoutGap(), "the message types run from 0 to 28, one row each");
}  // namespace msg

}  // namespace vorn::code
