#pragma once
#include <cstdint>
#include <string>

#include "sim/traffic_record.h"

namespace vorn::sim {

// A wall-clock time as the PBX shows it. Local time throughout: the PBX has
// no notion of time zones, so a broken-down local time is counted as if it
// were UTC ("local milliseconds"), which keeps the arithmetic free of
// daylight-saving jumps.
struct CivilTime {
  int year = 2000;
  int month = 1;      // 1..12
  int day = 1;        // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int dayOfWeek = 6;  // 0 = Sunday; derived, ignored on input
};

std::int64_t DaysFromCivil(int year, int month, int day);
std::int64_t ToLocalMs(const CivilTime& t);
CivilTime FromLocalMs(std::int64_t ms);
// Whether the fields name a real date and time (year 2000..2099).
bool IsValidCivil(const CivilTime& t);
// "2004-10-12 14:05:09".
std::string FormatCivil(const CivilTime& t);
// "YYYY-MM-DD" and "HH:MM[:SS]"; false on anything else or an impossible date.
bool ParseCivil(const char* date, const char* time, CivilTime& out);

std::uint8_t ToBcd(int v);                       // 0..99
bool FromBcd(std::uint8_t b, int& v);            // false when a nibble is above 9

// The PBX's clock: the host's local time, taken once at start, carried on by
// the tick count, plus an offset that the server's clock write and the
// control commands move. The host time is read once only: the server sets
// the PC's clock from this one, and a PBX clock that followed the PC's would
// chase it for ever.
class PbxClock {
 public:
  // The host's local time (local milliseconds) at tick `now`.
  void SetHostTime(std::int64_t hostLocalMs, Tick now);
  std::int64_t Now(Tick now);
  CivilTime NowCivil(Tick now) { return FromLocalMs(Now(now)); }
  // Makes the PBX's clock read `localMs` at `now`.
  void Set(std::int64_t localMs, Tick now);
  void SetOffset(std::int64_t offsetMs) { offset_ = offsetMs; }
  std::int64_t Offset() const { return offset_; }
  // Milliseconds until the PBX's minute next changes (1..60000).
  Tick UntilNextMinute(Tick now);

 private:
  std::int64_t Host(Tick now);

  std::int64_t hostBase_ = 946684800000;  // 2000-01-01 00:00 until told otherwise
  std::int64_t elapsed_ = 0;              // ms since hostBase_ was taken
  Tick last_ = 0;
  std::int64_t offset_ = 0;
};

}  // namespace vorn::sim
