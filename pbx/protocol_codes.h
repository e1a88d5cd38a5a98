#pragma once
#include <cstdint>

// The PBX protocol's codes, each named once, with the printable name that
// tools show. The link, the command handlers and the client tool use these
// names; the simulator keeps its own copy on purpose, so a slip here cannot
// hide behind the same slip there.
namespace vorn::code {

// State codes of lines and parties (lineState, ExtensionState::state). The
// high nibble is the family: 0 free, 1 dialling, 2 calling, 4 ringing
// (offered), 8 in conversation or put away.
namespace state {
inline constexpr std::uint8_t kIdle = 0x00;
inline constexpr std::uint8_t kLineFree = 0x01;       // a reset line that was not in use
inline constexpr std::uint8_t kPartyState02 = 0x02;   // selector 2 of a party status list
inline constexpr std::uint8_t kLineCleared = 0x03;    // a trunk line after its call
inline constexpr std::uint8_t kDialling = 0x10;
inline constexpr std::uint8_t kDiallingOut = 0x11;    // dialling an outside number
inline constexpr std::uint8_t kCalling = 0x20;        // the caller of an internal call
inline constexpr std::uint8_t kCallingOut = 0x22;     // an outside call not yet answered
inline constexpr std::uint8_t kTransferring = 0x23;
inline constexpr std::uint8_t kTransferringOut = 0x24;
inline constexpr std::uint8_t kRinging = 0x40;        // the class bit: offered, ringing
inline constexpr std::uint8_t kRingingIn = 0x41;      // an outside call ringing
inline constexpr std::uint8_t kRingingOut = 0x42;     // ringing for an outside caller's dialled call
inline constexpr std::uint8_t kRingingTransfer = 0x43;
inline constexpr std::uint8_t kRingingTransferOut = 0x44;
inline constexpr std::uint8_t kRingingBack = 0x47;    // a held call ringing its holder again
inline constexpr std::uint8_t kOthersOff = 0x4B;      // selector 5 of a party status list
inline constexpr std::uint8_t kOffered = 0x4C;
inline constexpr std::uint8_t kTalking = 0x80;
inline constexpr std::uint8_t kTalkingIn = 0x81;      // an answered outside call
inline constexpr std::uint8_t kTalkingOut = 0x82;     // an outside call made
inline constexpr std::uint8_t kConference = 0x83;
inline constexpr std::uint8_t kConferenceOut = 0x84;
inline constexpr std::uint8_t kJoined = 0x85;
inline constexpr std::uint8_t kJoinedOut = 0x86;
inline constexpr std::uint8_t kHold = 0x87;           // 135
inline constexpr std::uint8_t kPark = 0x88;           // 136
inline constexpr std::uint8_t kBusy = 0x89;
inline constexpr std::uint8_t kService = 0x8A;
inline constexpr std::uint8_t kCallInfo = 0x8C;

inline constexpr std::uint8_t kClassBit = 0x40;
inline constexpr std::uint8_t kConversationBit = 0x80;
}  // namespace state

// Kinds of the line records of an event message (byte 5).
namespace kind {
inline constexpr std::uint8_t kConnect = 0;
inline constexpr std::uint8_t kAnswer = 1;
inline constexpr std::uint8_t kTransfer = 2;
inline constexpr std::uint8_t kConference = 3;
inline constexpr std::uint8_t kJoin = 4;
inline constexpr std::uint8_t kService = 5;
inline constexpr std::uint8_t kHold = 7;
inline constexpr std::uint8_t kLineRecord8 = 8;
inline constexpr std::uint8_t kInfo = 9;
inline constexpr std::uint8_t kOfferInfo = 10;
inline constexpr std::uint8_t kDial = 11;
inline constexpr std::uint8_t kRingBack = 12;
inline constexpr std::uint8_t kFeature = 15;
inline constexpr std::uint8_t kPark = 16;
inline constexpr std::uint8_t kFeature17 = 17;
inline constexpr std::uint8_t kAnswer18 = 18;
inline constexpr std::uint8_t kLineRecord19 = 19;
inline constexpr std::uint8_t kEnd = 20;
}  // namespace kind

// Party codes that mark a side of a call rather than address a party.
namespace marker {
inline constexpr std::uint8_t kOutsideCalled = 0xC5;  // the far end of a call made outwards
inline constexpr std::uint8_t kOutsideCaller = 0xCE;  // the far end of a call from outside
}  // namespace marker

// Commands to the PBX: the byte after 0x03 in a frame of SendPbxCommand.
namespace pbxcmd {
inline constexpr std::uint8_t kReadTable = 0x08;          // [0x08, table]
inline constexpr std::uint8_t kWriteTable = 0x09;         // [0x09, table or id, data...]
inline constexpr std::uint8_t kDataRequest = 0x0A;        // [0x0A, data...]
inline constexpr std::uint8_t kLineCommand = 0x0F;        // [0x0F, line]: hold it, or another line command
inline constexpr std::uint8_t kNumber = 0x10;             // [0x10, f, s * 32 + L, 10 bytes of packed digits]
inline constexpr std::uint8_t kLineParty = 0x11;          // [0x11, line, party]
inline constexpr std::uint8_t kSetMode = 0x12;            // [0x12, mode]
inline constexpr std::uint8_t kResync = 0x16;
inline constexpr std::uint8_t kExtensionInit = 0x1E;      // [0x1E, 0 off / 1 / 0xFF full, extension]
inline constexpr std::uint8_t kFeature = 0x1F;            // [0x1F, party, digit]
inline constexpr std::uint8_t kRefreshLimit = 0x20;       // [0x20, seconds]
inline constexpr std::uint8_t kWithdrawRequest = 0x21;    // [0x21, standing request 0-2]
// The second byte of kExtensionInit.
inline constexpr std::uint8_t kSuperviseOff = 0x00;
inline constexpr std::uint8_t kSuperviseOn = 0x01;
inline constexpr std::uint8_t kSuperviseFull = 0xFF;
// As a party ([0x04, party, own, ...]): [0x6B, code].
inline constexpr std::uint8_t kPartyRequest = 0x6B;
// The f of kNumber.
inline constexpr std::uint8_t kNumberPlain = 0x00;
inline constexpr std::uint8_t kNumberFlagged = 0x80;
// The digit of kFeature that puts a party back on the hook, and the one
// that clears what its terminal had first.
inline constexpr std::uint8_t kFeatureClear = 0xFE;
inline constexpr std::uint8_t kFeatureOnHook = 0xFD;
}  // namespace pbxcmd

// Message types from the PBX (byte 0 of a frame's payload).
namespace pbxmsg {
inline constexpr std::uint8_t kNotice = 0;
inline constexpr std::uint8_t kEvents = 1;
inline constexpr std::uint8_t kText = 2;
inline constexpr std::uint8_t kExtensionTable = 3;
inline constexpr std::uint8_t kGroupTable = 4;
inline constexpr std::uint8_t kClock = 5;
inline constexpr std::uint8_t kConfiguration = 7;
inline constexpr std::uint8_t kTableAnswer = 9;
inline constexpr std::uint8_t kDataAnswer = 10;
inline constexpr std::uint8_t kDisplay = 13;
inline constexpr std::uint8_t kByteNotice = 14;
inline constexpr std::uint8_t kPairNotice = 15;
inline constexpr std::uint8_t kReportIn = 18;
inline constexpr std::uint8_t kPairState = 26;
inline constexpr std::uint8_t kKeepAlive = 27;
inline constexpr std::uint8_t kFirstPartyAnswer = 101;
inline constexpr std::uint8_t kLastPartyAnswer = 105;
inline constexpr std::uint8_t kPartyNotice = 106;
}  // namespace pbxmsg

// Feature k (1-9) is reached by the dial digit in configuration byte 26 + k;
// a party code 0x80 + k in a numbering entry names that digit.
inline constexpr std::uint8_t kFeatureDigitCode = 0x80;

// Printable names; nullptr for a code without one.
const char* StateName(std::uint8_t state);
const char* KindName(std::uint8_t kind);
const char* MarkerName(std::uint8_t party);
const char* PbxMessageName(std::uint8_t type);
// Application message types (0-28) and the status codes of type 11.
const char* AppMessageName(std::uint8_t type);
const char* StatusName(std::uint8_t code);

}  // namespace vorn::code
