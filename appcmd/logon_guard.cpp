/*
 * Keeps a fixed table of peer addresses and decides from the ticks of their wrong passwords when
 * to refuse one. The caller asks Refused first and, if the log-on fails, hands that answer to
 * Failed, which finds or takes the entry and may start a refusal. A refusal has no timer: it ends
 * when Refused next looks at it.
 */
#include "appcmd/logon_guard.h"

#include "platform/log.h"

namespace vorn {

LogonGuard::LogonGuard() : log_([](std::string_view line) { platform::LogWarning(line); }) {}

LogonGuard::Entry* LogonGuard::Find(std::string_view address) {
  // Cut exactly as FindOrTake stores it; otherwise a longer address would never match its own
  // entry.
  address = address.substr(0, kAddressLength);
  for (Entry& e : entries_)
    if (e.used && e.address == address) return &e;
  return nullptr;
}

const LogonGuard::Entry* LogonGuard::Find(std::string_view address) const {
  return const_cast<LogonGuard*>(this)->Find(address);
}

LogonGuard::Entry& LogonGuard::FindOrTake(std::string_view address, platform::Tick now) {
  if (Entry* e = Find(address)) return *e;
  Entry* oldest = &entries_[0];
  for (Entry& e : entries_) {
    if (!e.used) {
      oldest = &e;
      break;
    }
    if (platform::TicksSince(now, e.lastSeen) > platform::TicksSince(now, oldest->lastSeen)) oldest = &e;
  }
  *oldest = Entry{};
  oldest->used = true;
  oldest->address.assign(address.substr(0, kAddressLength));
  oldest->lastSeen = now;
  return *oldest;
}

bool LogonGuard::Refused(std::string_view address, platform::Tick now) {
  Entry* e = Find(address);
  if (!e || !e->refusing) return false;
  if (!platform::LimitPassed(now, e->refusedSince, kRefusalMs)) return true;
  e->refusing = false;
  return false;
}

void LogonGuard::Failed(std::string_view address, platform::Tick now, bool refused) {
  Entry& e = FindOrTake(address, now);
  e.lastSeen = now;
  ++e.failedLogons;
  if (refused) return;  // a refusal counts, but does not make itself longer
  // A ring of five: wrong passwords at 0, 20, 40, 55 and 70 s span 70 s and refuse nothing; one
  // more at 75 s overwrites the 0, leaving 20 as the oldest, and 55 s starts the refusal.
  e.wrong[static_cast<std::size_t>(e.next)] = now;
  e.next = (e.next + 1) % kWrongPasswords;
  if (e.wrongCount < kWrongPasswords) ++e.wrongCount;
  // Full, the slot `next` holds the oldest of the last five.
  if (e.wrongCount < kWrongPasswords || platform::TicksSince(now, e.wrong[static_cast<std::size_t>(e.next)]) > kWindowMs)
    return;
  e.refusing = true;
  e.refusedSince = now;
  // After the refusal, five new wrong passwords are needed for another.
  e.wrongCount = 0;
  e.next = 0;
  if (log_)
    log_(std::to_string(kWrongPasswords) + " wrong passwords from " + e.address +
         " within a minute; its log-ons are refused for 60 s (failed log-ons from it so far: " +
         std::to_string(e.failedLogons) + ")");
}

std::uint32_t LogonGuard::FailedLogons(std::string_view address) const {
  const Entry* e = Find(address);
  return e ? e->failedLogons : 0;
}

}  // namespace vorn
