/*
 * Converts between broken-down local times and milliseconds counted from 1970, and runs the PBX's
 * clock on that count. The date arithmetic begins its years in March, which puts the leap day
 * last, and works in 400-year eras of 146097 days. A clock reading is the host base plus the ticks
 * gathered so far plus the offset; each reading also stores its tick, so readings must come more
 * often than the tick count wraps.
 */
#include "sim/pbx_clock.h"

#include <cstdio>
#include <cstring>

namespace vorn::sim {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Rounds down for a positive b, also below zero: -1 ms belongs to day -1, where plain division
// would give day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, as it indexes the table; IsValidCivil tests it first.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ParseFixed(const char* s, std::size_t n, int& v) {
  v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  // Days before the month, counted from March: for April mp is 1, and 155 / 5 gives 31.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe is 135080; 4 * 146097 + 135080 is 719468, so the result is
  // 0.
  return era * 146097 + doe - 719468;
}

std::int64_t ToLocalMs(const CivilTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kMsPerDay +
         ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

CivilTime FromLocalMs(std::int64_t ms) {
  const std::int64_t days = FloorDiv(ms, kMsPerDay);
  std::int64_t rest = ms - days * kMsPerDay;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing: the era's last day, 146096, becomes 145999 and so
  // year 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rest / 3600000);
  rest %= 3600000;
  t.minute = static_cast<int>(rest / 60000);
  rest %= 60000;
  t.second = static_cast<int>(rest / 1000);
  t.millisecond = static_cast<int>(rest % 1000);
  // 1970-01-01 was a Thursday.
  t.dayOfWeek = static_cast<int>(((days % 7) + 7 + 4) % 7);
  return t;
}

bool IsValidCivil(const CivilTime& t) {
  return t.year >= 2000 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59 && t.millisecond >= 0 && t.millisecond <= 999;
}

std::string FormatCivil(const CivilTime& t) {
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return out;
}

bool ParseCivil(const char* date, const char* time, CivilTime& out) {
  CivilTime t;
  // The length is tested first, so the fixed positions read below all exist.
  if (std::strlen(date) != 10 || date[4] != '-' || date[7] != '-') return false;
  if (!ParseFixed(date, 4, t.year) || !ParseFixed(date + 5, 2, t.month) || !ParseFixed(date + 8, 2, t.day)) return false;
  const std::size_t n = std::strlen(time);
  if ((n != 5 && n != 8) || time[2] != ':' || (n == 8 && time[5] != ':')) return false;
  if (!ParseFixed(time, 2, t.hour) || !ParseFixed(time + 3, 2, t.minute)) return false;
  if (n == 8 && !ParseFixed(time + 6, 2, t.second)) return false;
  if (!IsValidCivil(t)) return false;
  // Written only on success; a refused text leaves the caller's value alone.
  out = t;
  return true;
}

// 59 becomes 5 * 16 + 9, which is 0x59.
std::uint8_t ToBcd(int v) { return static_cast<std::uint8_t>((v / 10) * 16 + v % 10); }

bool FromBcd(std::uint8_t b, int& v) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
  v = (b >> 4) * 10 + (b & 0x0F);
  return true;
}

void PbxClock::SetHostTime(std::int64_t hostLocalMs, Tick now) {
  hostBase_ = hostLocalMs;
  elapsed_ = 0;
  last_ = now;
}

std::int64_t PbxClock::Host(Tick now) {
  // Unsigned difference: the tick count may wrap.
  elapsed_ += static_cast<Tick>(now - last_);
  // Only the ticks between two readings have to fit the tick type; the total is kept in 64 bits.
  last_ = now;
  return hostBase_ + elapsed_;
}

std::int64_t PbxClock::Now(Tick now) { return Host(now) + offset_; }

void PbxClock::Set(std::int64_t localMs, Tick now) { offset_ = localMs - Host(now); }

Tick PbxClock::UntilNextMinute(Tick now) {
  const std::int64_t t = Now(now);
  const std::int64_t intoMinute = t - FloorDiv(t, 60000) * 60000;
  // Exactly on a minute this is 60000, never 0.
  return static_cast<Tick>(60000 - intoMinute);
}

}  // namespace vorn::sim
