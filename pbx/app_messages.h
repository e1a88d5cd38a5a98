#pragma once
#include <cstdint>

// The catalogue of what the server sends to applications, as constants only:
// the PBX link emits most of these messages (through PbxEvents), the
// command handlers the rest, and the client tool reads them.
namespace vorn {

// Application message types: the type byte of every frame to an application.
namespace msg {
inline constexpr std::uint8_t kQueryReply = 0;
inline constexpr std::uint8_t kSpecialLines = 1;
inline constexpr std::uint8_t kLineEvent8 = 2;
inline constexpr std::uint8_t kPbxCode = 3;
inline constexpr std::uint8_t kPbxMessage13 = 4;
inline constexpr std::uint8_t kPbxMessage14 = 5;
inline constexpr std::uint8_t kOwnState = 6;
inline constexpr std::uint8_t kNumberTable = 7;
inline constexpr std::uint8_t kLineList = 8;
inline constexpr std::uint8_t kTableReply = 9;
inline constexpr std::uint8_t kPbxConfig = 10;
inline constexpr std::uint8_t kStatus = 11;
inline constexpr std::uint8_t kLineRecord = 12;
inline constexpr std::uint8_t kLineEvent19 = 13;
inline constexpr std::uint8_t kLineEvent20 = 14;
inline constexpr std::uint8_t kPbxMessage15 = 15;
inline constexpr std::uint8_t kPbxClock = 16;
inline constexpr std::uint8_t kPartyState = 17;
inline constexpr std::uint8_t kSnapshotEnd = 18;
inline constexpr std::uint8_t kPbxMessage2 = 19;
inline constexpr std::uint8_t kLockReply = 20;
inline constexpr std::uint8_t kPartyReply = 21;
inline constexpr std::uint8_t kInitMode = 23;
inline constexpr std::uint8_t kTableWriteDone = 24;
inline constexpr std::uint8_t kDataReply = 25;
inline constexpr std::uint8_t kPbxMessage106 = 26;
inline constexpr std::uint8_t kGroupTable = 27;
inline constexpr std::uint8_t kMessage26Data = 28;
inline constexpr int kTypes = 29;  // 0..28, one subscription word each
}  // namespace msg

// Codes of message type 11, the one-byte server status.
namespace status {
inline constexpr std::uint8_t kTablesNotLoaded = 1;  // to the one connection
inline constexpr std::uint8_t kLinkLost = 3;         // broadcast
inline constexpr std::uint8_t kWrongPassword = 5;    // to the one connection
inline constexpr std::uint8_t kPbxStatus46 = 6;      // broadcast
inline constexpr std::uint8_t kRequestRefused = 7;   // to the one connection
inline constexpr std::uint8_t kPbxStatus47 = 8;      // broadcast
}  // namespace status

// Payload sizes of the fixed-size messages.
namespace layout {
inline constexpr int kLineRecordBytes = 30;    // types 2, 12, 13, 14
inline constexpr int kLineDigitsOffset = 7;    // up to 20 digits as text, then a 0
inline constexpr int kMaxLineDigits = 20;
inline constexpr int kPbxConfigBytes = 39;     // type 10; byte 38 = the server's own extension
inline constexpr int kOwnExtensionByte = 38;
inline constexpr int kFeatureDigitBase = 26;   // byte 26 + k: the dial digit of feature k
inline constexpr int kNumberTableBytes = 192;  // type 7: 96 two-byte entries
inline constexpr int kGroupTableBytes = 128;   // type 27: 8 groups of 16 bytes
inline constexpr int kGroupBytes = 16;
inline constexpr int kMessage26Bytes = 2;      // type 28
}  // namespace layout

}  // namespace vorn
