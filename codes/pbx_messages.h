#pragma once
#include "codes/app_messages.h"
#include "codes/code_list.h"

// What the PBX sends: the type byte of a good frame's payload, then the data,
// and the notice codes of its message type 0.
namespace vorn::code {

// The data a PBX message carries after its type byte.
#define VORN_PBX_SHAPES(X)                                                                                  \
  X(kNotice, "notice")              /* [notice code] */                                                     \
  X(kEventRecords, "event-records") /* a run of event records */                                            \
  X(kBytes, "bytes")                /* any bytes */                                                         \
  X(kNumbering, "numbering")        /* 96 two-byte entries, packed digits */                                \
  X(kGroups, "groups")              /* 8 hunt groups of 16 bytes */                                         \
  X(kClock, "clock")                /* second, minute, hour, day, month, -, year - 2000, day of week + 1 */ \
  X(kConfig, "config")              /* the 39-byte configuration record */                                  \
  X(kTableData, "table-data")       /* [table code, data...] */                                             \
  X(kDataReply, "data-reply")       /* [request code, data...] */                                           \
  X(kDisplay, "display")            /* 25 bytes: a text and its terminator */                               \
  X(kByte, "byte")                  /* one byte */                                                          \
  X(kPair, "pair")                  /* two bytes */                                                         \
  X(kNone, "none")                  /* nothing read; the frame's header byte */                             \
  X(kParty, "party")                /* [party] */
VORN_CODE_ENUM(PbxShape, VORN_PBX_SHAPES)

// One PBX message type: its data, the bytes of data the server needs to
// take it (shorter, it is ignored whole), the application message that
// passes it on (kNoCode: none of its own), and whether the older build
// handles it otherwise.
struct PbxMessage : Row {
  PbxShape shape;
  std::uint16_t minLength;
  std::uint8_t forwardedAs;
  bool olderDiffers;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("shape", NameOf(shape));
    f("minLength", minLength);
    f("forwardedAs", CodeRef{forwardedAs});
    f("olderDiffers", olderDiffers);
  }
};

// type, C++ name, name, shape, minimum data length, forwarded as, the older build differs
#define VORN_PBX_MESSAGES(ONE, RANGE)                                                       \
  ONE(0, kNotice, "notice", Shape::kNotice, 1, msg::kPbxCode, false)                        \
  ONE(1, kEvents, "events", Shape::kEventRecords, 0, kNoCode, false)                        \
  ONE(2, kText, "text", Shape::kBytes, 0, msg::kPbxMessage2, false)                         \
  ONE(3, kExtensionTable, "extension-table", Shape::kNumbering, 192, msg::kNumbering, true) \
  ONE(4, kGroupTable, "group-table", Shape::kGroups, 128, msg::kGroups, true)               \
  ONE(5, kClock, "clock", Shape::kClock, 8, msg::kPbxClock, false)                          \
  ONE(7, kConfiguration, "configuration", Shape::kConfig, 39, msg::kConfig, false)          \
  ONE(9, kTableAnswer, "table-answer", Shape::kTableData, 1, msg::kTableReply, false)       \
  ONE(10, kDataAnswer, "data-answer", Shape::kDataReply, 1, msg::kDataReply, false)         \
  ONE(13, kDisplay, "display", Shape::kDisplay, 25, msg::kPbxMessage13, false)              \
  ONE(14, kByteNotice, "byte-notice", Shape::kByte, 1, msg::kPbxMessage14, false)           \
  ONE(15, kPairNotice, "pair-notice", Shape::kPair, 2, msg::kPbxMessage15, false)           \
  ONE(18, kReportIn, "report-in", Shape::kNone, 0, msg::kInitMode, true)                    \
  ONE(26, kPairState, "pair-state", Shape::kPair, 2, msg::kMessage26, true)                 \
  ONE(27, kKeepAlive, "keep-alive", Shape::kBytes, 0, kNoCode, false)                       \
  RANGE(101, 105, kPartyAnswer, "party-answer", Shape::kBytes, 0, msg::kPartyReply, false)  \
  ONE(106, kPartyNotice, "party-notice", Shape::kParty, 1, msg::kPbxMessage106, true)

namespace pbxmsg {
using Shape = PbxShape;
VORN_CODE_LIST(PbxMessage, kRows, VORN_PBX_MESSAGES)
}  // namespace pbxmsg

// A notice code of PBX message type 0 with a meaning of its own: the status
// it becomes (kNoCode: it goes nowhere). Any other code goes to the
// applications as message 3.
struct Notice : Row {
  std::uint8_t status;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("status", CodeRef{status});
  }
};

// code, C++ name, name, the status it becomes
#define VORN_NOTICES(ONE, RANGE)                          \
  ONE(0x1A, kQuiet26, "quiet-26", kNoCode)                \
  ONE(0x1D, kQuiet29, "quiet-29", kNoCode)                \
  ONE(0x2E, kStatus46, "status-46", status::kPbxStatus46) \
  ONE(0x2F, kStatus47, "status-47", status::kPbxStatus47)

namespace notice {
VORN_CODE_LIST(Notice, kRows, VORN_NOTICES)
}  // namespace notice

}  // namespace vorn::code
