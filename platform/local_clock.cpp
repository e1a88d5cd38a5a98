/*
 * Keeps time in two forms, milliseconds since 1970 and broken-down local fields, with Breakdown
 * and Compose converting between them through the process's time zone. Offsets are added in
 * milliseconds, before any conversion. When a fake clock file is named, Now, EpochMs and Set share
 * the offset in it, and real time runs on beneath.
 */
#include "platform/local_clock.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/log.h"

namespace vorn::platform {

namespace {

long long RealtimeMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime Breakdown(long long ms) {
  // Rounds down, not toward zero, so the milliseconds left over stay in 0..999 before 1970 too: -1
  // gives second -1 and 999 ms.
  const time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  tm parts{};
  localtime_r(&secs, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.dayOfWeek = parts.tm_wday;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.milliseconds = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  return t;
}

long long Compose(const LocalTime& t) {
  tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  // Lets mktime decide from the zone's rules whether daylight saving applies; a fixed 0 would
  // shift summer times. The weekday is not passed on, since mktime ignores it.
  parts.tm_isdst = -1;
  const time_t secs = mktime(&parts);
  return static_cast<long long>(secs) * 1000 + t.milliseconds;
}

class SystemLocalClock final : public LocalClock {
 public:
  SystemLocalClock() {
    const char* f = std::getenv("VORN_FAKE_CLOCK");
    if (f && *f) fakeFile_ = f;
  }

  LocalTime Now() override { return Breakdown(RealtimeMs() + Offset()); }
  std::int64_t EpochMs() override { return RealtimeMs() + Offset(); }

  bool Set(const LocalTime& t) override {
    const long long target = Compose(t);
    if (!fakeFile_.empty()) {
      std::ofstream out(fakeFile_, std::ios::trunc);
      // Stores the distance from real time, not the target itself, so the fake clock keeps
      // running: set one hour ahead, the file holds 3600000.
      out << (target - RealtimeMs()) << "\n";
      return static_cast<bool>(out);
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(target / 1000);
    ts.tv_nsec = static_cast<long>((target % 1000) * 1000000);
    if (clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
    // Once: the PBX sends its time again and again. The service unit leaves
    // the clock to NTP unless the administrator grants the capability.
    if (!failureLogged_) {
      failureLogged_ = true;
      const int err = errno;
      LogWarning(std::string("cannot set the PC's clock from the PBX's: ") + std::strerror(err) +
                 (err == EPERM ? " (setting the clock needs the CAP_SYS_TIME capability; without it the clock "
                                 "stays as NTP or the administrator keeps it)"
                               : ""));
    }
    return false;
  }

 private:
  // Read at every use: a test may move the fake clock from outside.
  long long Offset() const {
    if (fakeFile_.empty()) return 0;
    std::ifstream in(fakeFile_);
    long long offset = 0;
    // A missing or unreadable file leaves the offset at 0, which is real time.
    if (in) in >> offset;
    return offset;
  }

  std::string fakeFile_;
  bool failureLogged_ = false;
};

}  // namespace

// Fields alone cannot tell the two passes of the hour repeated when daylight saving ends;
// SystemLocalClock overrides this and avoids the round trip.
std::int64_t LocalClock::EpochMs() { return Compose(Now()); }

std::unique_ptr<LocalClock> MakeSystemLocalClock() { return std::make_unique<SystemLocalClock>(); }

}  // namespace vorn::platform
