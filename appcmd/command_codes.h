#pragma once
#include <cstdint>

// The command codes an application sends (the type byte of its frames),
// grouped by their high nibble. Shared by the server's handlers and the
// client tool.
namespace vorn::cmd {

// Group 0x00: status queries, answered at once from the mirror.
inline constexpr std::uint8_t kQueryOwnExtension = 0x00;
inline constexpr std::uint8_t kQueryPartyState = 0x01;
inline constexpr std::uint8_t kQueryPartyLine = 0x02;
inline constexpr std::uint8_t kQueryLineState = 0x03;
inline constexpr std::uint8_t kQueryPartyA = 0x04;
inline constexpr std::uint8_t kQueryPartyB = 0x05;
inline constexpr std::uint8_t kQueryPartyC = 0x06;
inline constexpr std::uint8_t kQueryLineDigits = 0x07;
inline constexpr std::uint8_t kQueryLineInfo = 0x08;
inline constexpr std::uint8_t kQuerySpecialLines = 0x09;
inline constexpr std::uint8_t kQueryPartyOfNumber = 0x0A;
inline constexpr std::uint8_t kQueryNumberOfParty = 0x0B;
inline constexpr std::uint8_t kQueryReserved = 0x0C;
inline constexpr std::uint8_t kQueryLineMarker = 0x0D;

// Group 0x20: call control on the server's own extension.
inline constexpr std::uint8_t kKeyFE = 0x20;
inline constexpr std::uint8_t kKeyFD = 0x21;
inline constexpr std::uint8_t kFeature8 = 0x22;
inline constexpr std::uint8_t kSelectLine = 0x23;
inline constexpr std::uint8_t kSelectParty = 0x24;
inline constexpr std::uint8_t kDial = 0x25;
inline constexpr std::uint8_t kSetMode = 0x26;
inline constexpr std::uint8_t kKey = 0x27;
inline constexpr std::uint8_t kDigit2 = 0x28;
inline constexpr std::uint8_t kAnswer = 0x29;
inline constexpr std::uint8_t kRetrieveHold = 0x2A;
inline constexpr std::uint8_t kFeature8Release = 0x2B;
inline constexpr std::uint8_t kLastLine = 0x2C;

// Group 0x40: party supervision and locks; the first payload byte is the party.
inline constexpr std::uint8_t kSuperviseOn = 0x40;
inline constexpr std::uint8_t kSuperviseOff = 0x41;
inline constexpr std::uint8_t kPartyFeature = 0x42;
inline constexpr std::uint8_t kLock = 0x43;
inline constexpr std::uint8_t kPartyKeys = 0x44;
inline constexpr std::uint8_t kSuperviseFull = 0x45;
inline constexpr std::uint8_t kPartyData = 0x46;

// Group 0x50: PBX feature commands, passed through after their checks.
inline constexpr std::uint8_t kLineParty = 0x50;
inline constexpr std::uint8_t kNumber = 0x51;
inline constexpr std::uint8_t kNumberFlagged = 0x52;
inline constexpr std::uint8_t kLineCommand = 0x53;
inline constexpr std::uint8_t kHandOn = 0x54;

// Group 0x60: PBX table requests, answered to the asking connection only.
inline constexpr std::uint8_t kReadTable = 0x60;
inline constexpr std::uint8_t kWriteTable = 0x61;
inline constexpr std::uint8_t kPartyRequest = 0x62;
inline constexpr std::uint8_t kPartyCommand = 0x63;
inline constexpr std::uint8_t kDataRequest = 0x64;

// Group 0x70: log-on commands, open before log-on.
inline constexpr std::uint8_t kSubscribe = 0x70;
inline constexpr std::uint8_t kLogOn = 0x71;
inline constexpr std::uint8_t kRefresh = 0x72;
inline constexpr std::uint8_t kEndHoldSupervision = 0x73;
inline constexpr std::uint8_t kNoOperation = 0x75;
inline constexpr std::uint8_t kEventFilter = 0x76;

inline constexpr std::uint8_t kGroupQueries = 0x00;
inline constexpr std::uint8_t kGroupCallControl = 0x20;
inline constexpr std::uint8_t kGroupParty = 0x40;
inline constexpr std::uint8_t kGroupFeatures = 0x50;
inline constexpr std::uint8_t kGroupTables = 0x60;
inline constexpr std::uint8_t kGroupLogOn = 0x70;

}  // namespace vorn::cmd
