#pragma once
// What the parts of SimModel (one file each: plumbing and timers, server
// frames, terminals, call steps, records, control commands) share: the
// protocol's codes as the simulator knows them, small helpers, and the
// scope of one model operation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/sim_model.h"

namespace vorn::sim {
namespace model_parts {

inline constexpr std::uint8_t kMsgNumbering = 3;
inline constexpr std::uint8_t kMsgGroups = 4;
inline constexpr std::uint8_t kMsgClock = 5;
inline constexpr std::uint8_t kMsgConfig = 7;
inline constexpr std::uint8_t kMsgTable = 9;
inline constexpr std::uint8_t kMsgData = 10;

inline constexpr std::uint8_t kCmdTableRead = 0x08;
inline constexpr std::uint8_t kCmdTableWrite = 0x09;
inline constexpr std::uint8_t kCmdDataRequest = 0x0A;
inline constexpr std::uint8_t kCmdHoldLine = 0x0F;
inline constexpr std::uint8_t kCmdDialNumber = 0x10;
inline constexpr std::uint8_t kCmdRouteLine = 0x11;
inline constexpr std::uint8_t kCmdResync = 0x16;
inline constexpr std::uint8_t kCmdExtensionInit = 0x1E;
inline constexpr std::uint8_t kCmdFeature = 0x1F;
inline constexpr std::uint8_t kPartyRequest = 0x6B;

inline constexpr std::uint8_t kKeyRelease = 0xFE;
inline constexpr std::uint8_t kKeyEnd = 0xFD;
inline constexpr std::uint8_t kKeyAnswer = 0xFC;
inline constexpr std::uint8_t kKeySelect = 13;

inline constexpr std::uint8_t kListIdle = 0x80;
inline constexpr std::uint8_t kListLockedOut = 0x82;  // party status list: state 2
inline constexpr std::uint8_t kListDialTone = 0x84;   // party status 4: state 0x10
inline constexpr std::uint8_t kStateDialTone = 0x10;
inline constexpr std::uint8_t kListEnd = 0xBB;
inline constexpr std::uint8_t kLineResetList = 0x90;
inline constexpr std::uint8_t kSpecialLineList = 0xA0;
inline constexpr std::uint8_t kListStop = 0xEE;
inline constexpr std::size_t kListChunk = 31;  // list entries per record: well inside any receiver's buffer

inline constexpr std::uint8_t kClockCentury = 0x14;  // first byte of the clock table: the century, 20

inline bool IsGroupCode(std::uint8_t p) { return p >= SimConfig::kFirstGroupParty && p < SimConfig::kFirstGroupParty + SimConfig::kGroups; }
inline bool IsExt(int p) { return p >= 0 && p < static_cast<int>(SimConfig::kExtensions); }

inline void Pack(const std::uint8_t* d, std::size_t n, std::array<std::uint8_t, 10>& out) {
  out.fill(0);
  for (std::size_t i = 0; i < n && i < 20; ++i) out[i / 2] |= static_cast<std::uint8_t>((d[i] & 0x0F) << (i % 2 ? 0 : 4));
}

inline const char* TypeName(int t) {
  static const char* kNames[] = {"none", "in", "out", "int"};
  return kNames[t];
}

inline const char* PhaseName(int p) {
  static const char* kNames[] = {"idle", "dialing", "ringing", "talking", "held", "parked", "service"};
  return kNames[p];
}

inline std::string DigitText(const std::uint8_t* d, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += DigitChar(d[i]);
  return s;
}

}  // namespace model_parts

class SimModel::Op {
 public:
  Op(SimModel& m, Tick now) : m_(m) { m_.Begin(now); }
  ~Op() { m_.End(); }
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;

 private:
  SimModel& m_;
};

}  // namespace vorn::sim
