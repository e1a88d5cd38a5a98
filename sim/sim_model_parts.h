#pragma once
// What the parts of SimModel (one file each: plumbing and timers, server
// frames, terminals, call steps, records, control commands) share: small
// helpers and the scope of one model operation. The protocol's codes are the
// simulator's own list (sim/sim_codes.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/sim_codes.h"
#include "sim/sim_model.h"

namespace vorn::sim {
namespace model_parts {

inline constexpr std::size_t kListChunk = 31;  // list entries per record: well inside any receiver's buffer

inline constexpr std::uint8_t kClockCentury = 20;  // first byte of the clock table: the century

inline bool IsGroupCode(std::uint8_t p) { return party::kHuntGroupRange.Has(p); }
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
