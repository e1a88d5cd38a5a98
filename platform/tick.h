#pragma once
#include <cstdint>

namespace vorn::platform {

// The system's millisecond tick count: 32 bits, wrapping about every 49.7 days.
using Tick = std::uint32_t;

// Milliseconds gone by since a stamp; unsigned difference, so it stays right
// across the wrap.
inline std::uint32_t TicksSince(Tick now, Tick stamp) { return now - stamp; }

// A limit of `ms` is passed when *more* than `ms` have gone by since the stamp.
inline bool LimitPassed(Tick now, Tick stamp, std::uint32_t ms) { return TicksSince(now, stamp) > ms; }

}  // namespace vorn::platform
