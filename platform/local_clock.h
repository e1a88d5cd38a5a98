#pragma once
#include <cstdint>
#include <memory>

namespace vorn::platform {

// A broken-down local time as the PBX clock handling reads and sets it.
struct LocalTime {
  int year = 2000;
  int month = 1;      // 1..12
  int dayOfWeek = 0;  // 0 = Sunday
  int day = 1;        // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual LocalTime Now() = 0;
  // Sets the PC's local time; false when not allowed (then the PC keeps its time).
  virtual bool Set(const LocalTime& t) = 0;
  // The same moment as milliseconds since 1970 (UTC), for what records
  // time as files do. By default Now() read back through the time zone.
  virtual std::int64_t EpochMs();
};

// The system's local time. With VORN_FAKE_CLOCK=<file> it is the system time
// plus an offset in milliseconds kept in that file, and Set changes only the
// offset; tests and demos use that so the machine's clock is never touched.
std::unique_ptr<LocalClock> MakeSystemLocalClock();

}  // namespace vorn::platform
