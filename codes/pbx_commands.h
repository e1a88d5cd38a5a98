#pragma once
#include "codes/code_list.h"

// What the server sends the PBX: the first data byte of a frame says what
// the frame is; a command frame [0x03, command, ...] carries one of the
// commands; the commands name the PBX's tables and a few arguments of their
// own.
namespace vorn::code {

using PbxFrame = PlainRow;

// first data byte, C++ name, name
#define VORN_PBX_FRAMES(ONE, RANGE)                                              \
  ONE(0x00, kProbe, "probe")               /* [0x00]: the link supervision's */  \
  ONE(0x01, kKey, "key")                   /* [0x01, key]: the own terminal */   \
  ONE(0x02, kKey2, "key-2")                /* [0x02, key]: the second channel */ \
  ONE(0x03, kCommand, "command")           /* [0x03, command...] */              \
  ONE(0x04, kCommandAs, "command-as")      /* [0x04, party, own, data...] */     \
  ONE(0x05, kKeysFor, "keys-for")          /* [0x05, party, n, keys...] */       \
  ONE(0x06, kDebugPair, "debug-pair")      /* [0x06, a (u16), b (u16)] */

namespace frame {
VORN_CODE_LIST(PbxFrame, kRows, VORN_PBX_FRAMES)
}  // namespace frame

// One PBX command: the frame that carries it.
struct PbxCommand : Row {
  std::uint8_t frame;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("frame", frame);
  }
};

// command, C++ name, name, carried by
#define VORN_PBX_COMMANDS(ONE, RANGE)                                                                           \
  ONE(0x08, kReadTable, "read-table", frame::kCommand)                /* [0x08, table] */                       \
  ONE(0x09, kWriteTable, "write-table", frame::kCommand)              /* [0x09, table or id, data...] */        \
  ONE(0x0A, kDataRequest, "data-request", frame::kCommand)            /* [0x0A, data...] */                     \
  ONE(0x0F, kLineCommand, "line-command", frame::kCommand)            /* [0x0F, line]: hold it, or more */      \
  ONE(0x10, kNumber, "number", frame::kCommand)                       /* [0x10, flag, s * 32 + L, 10 packed] */ \
  ONE(0x11, kLineParty, "line-party", frame::kCommand)                /* [0x11, line, party] */                 \
  ONE(0x12, kSetMode, "set-mode", frame::kCommand)                    /* [0x12, mode] */                        \
  ONE(0x16, kResync, "resync", frame::kCommand)                       /* the PBX sends its state again */       \
  ONE(0x1E, kExtensionInit, "extension-init", frame::kCommand)        /* [0x1E, supervision, extension] */      \
  ONE(0x1F, kFeature, "feature", frame::kCommand)                     /* [0x1F, party, digit or key] */         \
  ONE(0x20, kRefreshLimit, "refresh-limit", frame::kCommand)          /* [0x20, seconds] */                     \
  ONE(0x21, kWithdrawRequest, "withdraw-request", frame::kCommand)    /* [0x21, standing request 0-2] */        \
  ONE(0x6B, kPartyRequest, "party-request", frame::kCommandAs)        /* [0x6B, request], as a party */

namespace pbxcmd {
VORN_CODE_LIST(PbxCommand, kRows, VORN_PBX_COMMANDS)
}  // namespace pbxcmd

// The second byte of the extension initialization [0x1E, s, extension].
using Supervision = PlainRow;

#define VORN_SUPERVISIONS(ONE, RANGE) \
  ONE(0x00, kOff, "off")              \
  ONE(0x01, kOn, "on")                \
  ONE(0xFF, kFull, "full")

namespace supervision {
VORN_CODE_LIST(Supervision, kRows, VORN_SUPERVISIONS)
}  // namespace supervision

// The flag of the number command [0x10, flag, ...].
using NumberFlag = PlainRow;

#define VORN_NUMBER_FLAGS(ONE, RANGE) \
  ONE(0x00, kPlain, "plain")          \
  ONE(0x80, kFlagged, "flagged")

namespace numberflag {
VORN_CODE_LIST(NumberFlag, kRows, VORN_NUMBER_FLAGS)
}  // namespace numberflag

// The PBX's tables that the server reads or writes itself, and the three
// whose every answer keeps coming to the application that once read them
// (its standing requests, bits 0 to 2, given back with kWithdrawRequest).
struct PbxTable : Row {
  std::uint8_t standingBit;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("standingBit", CodeRef{standingBit});
  }
};

// table, C++ name, name, its standing request bit (kNoCode: none)
#define VORN_PBX_TABLES(ONE, RANGE)                                                                    \
  ONE(0x00, kClock, "clock", kNoCode)                       /* written with the PC's time */           \
  ONE(0x83, kAttendantClass, "attendant-class", kNoCode)                                               \
  ONE(0x8A, kExtensionFlags, "extension-flags", kNoCode)    /* bit 0x20: initialized for the server */ \
  ONE(200, kStanding200, "standing-200", 0)                                                            \
  ONE(205, kStanding205, "standing-205", 1)                                                            \
  ONE(206, kStanding206, "standing-206", 2)

namespace table {
VORN_CODE_LIST(PbxTable, kRows, VORN_PBX_TABLES)
// The standing request bit of a table read, or -1.
constexpr int StandingBit(std::uint8_t code) {
  const PbxTable* t = Find(kRows, code);
  return t && t->standingBit != kNoCode ? t->standingBit : -1;
}
}  // namespace table

}  // namespace vorn::code
