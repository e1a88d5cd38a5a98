#pragma once
#include <cstdint>

#include "codes/app_messages.h"
#include "codes/keys.h"
#include "codes/statuses.h"

// The catalogue of what the server sends to applications: the PBX link
// emits most of these messages (through PbxEvents), the command handlers the
// rest, and the client tool reads them. The types and the status codes of
// type 11 are the lists of codes/ (msg::, status::); the payload layouts are
// here.
namespace vorn {

namespace msg = code::msg;
namespace status = code::status;

// Payload sizes of the fixed-size messages.
namespace layout {
inline constexpr int kLineRecordBytes = 30;    // types 2, 12, 13, 14
inline constexpr int kLineDigitsOffset = 7;    // up to 20 digits as text, then a 0
inline constexpr int kMaxLineDigits = 20;
inline constexpr int kPbxConfigBytes = 39;     // type 10; byte 38 = the server's own extension
inline constexpr int kOwnExtensionByte = 38;
inline constexpr int kFeatureDigitBase = code::feature::kFirstConfigByte;  // byte 26 + k: the digit of feature k
inline constexpr int kNumberTableBytes = 192;  // type 7: 96 two-byte entries
inline constexpr int kGroupTableBytes = 128;   // type 27: 8 groups of 16 bytes
inline constexpr int kGroupBytes = 16;
inline constexpr int kMessage26Bytes = 2;      // type 28
}  // namespace layout

}  // namespace vorn
