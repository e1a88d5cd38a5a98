/*
 * Keeps count of failed log-ons, per address in a fixed table and for all addresses together in a
 * ring of times, and derives from them who is refused and how long a failed answer waits. It
 * neither sends nor waits itself: the caller asks Refused and Slowed, reports a failure through
 * Failed and applies the delay it returns. Review, called from a timer until it returns false,
 * ends refusals and the slowed spell when no log-on arrives to do so.
 */
#include "appcmd/logon_guard.h"

#include <algorithm>

#include "platform/log.h"

namespace vorn {

LogonGuard::LogonGuard()
    : entries_(std::make_unique<std::array<Entry, kAddresses>>()),
      log_([](std::string_view line) { platform::LogWarning(line); }) {}

void LogonGuard::Log(const std::string& line) const {
  if (log_) log_(line);
}

LogonGuard::Entry* LogonGuard::Find(std::string_view address) {
  // The same cut is made when an address is stored, so a longer one is still found under its
  // shortened name.
  address = address.substr(0, kAddressLength);
  for (Entry& e : *entries_)
    if (e.used && e.name() == address) return &e;
  return nullptr;
}

const LogonGuard::Entry* LogonGuard::Find(std::string_view address) const {
  return const_cast<LogonGuard*>(this)->Find(address);
}

bool LogonGuard::Active(const Entry& e, platform::Tick now) const {
  // A lock-out clears the wrong-password times, so without this test a refused address would look
  // idle and could lose its place.
  if (e.refusing) return true;
  for (int i = 0; i < e.wrongCount; ++i)
    if (!platform::LimitPassed(now, e.wrong[static_cast<std::size_t>(i)], kWindowMs)) return true;
  return false;
}

LogonGuard::Entry* LogonGuard::FindOrTake(std::string_view address, platform::Tick now) {
  if (Entry* e = Find(address)) return e;
  // A free place, else the one heard from longest ago among those that may
  // be forgotten: nothing of theirs falls inside the minute.
  Entry* taken = nullptr;
  for (Entry& e : *entries_) {
    if (!e.used) {
      taken = &e;
      break;
    }
    if (Active(e, now)) continue;
    // Ages are compared, not raw ticks: at 90000, an address last seen at 10000 (age 80000) gives
    // way before one seen at 20000 (age 70000).
    if (!taken || platform::TicksSince(now, e.lastSeen) > platform::TicksSince(now, taken->lastSeen)) taken = &e;
  }
  if (!taken) {
    // Logged once; the flag is cleared when a slowed spell ends or on Reset.
    if (!fullLogged_)
      Log("log-on guard: all " + std::to_string(kAddresses) +
          " places hold addresses that guessed within the minute; new ones count only towards the server's budget");
    fullLogged_ = true;
    return nullptr;
  }
  *taken = Entry{};
  taken->used = true;
  address = address.substr(0, kAddressLength);
  std::copy(address.begin(), address.end(), taken->address.begin());
  taken->length = static_cast<std::uint8_t>(address.size());
  taken->lastSeen = now;
  return taken;
}

// Reached from Refused or from Review, whichever notices first. The wrong-password times were
// cleared when the refusal began, so the address starts with a full set of tries.
void LogonGuard::EndRefusal(Entry& e) {
  e.refusing = false;
  Log("log-ons from " + std::string(e.name()) + " are accepted again (" + std::to_string(e.refusedDuring) +
      " refused during the lock-out)");
  e.refusedDuring = 0;
}

// More than a query: an expired refusal is ended and logged here, so the log-on that finds it is
// judged normally.
bool LogonGuard::Refused(std::string_view address, platform::Tick now) {
  Entry* e = Find(address);
  if (!e || !e->refusing) return false;
  if (!platform::LimitPassed(now, e->refusedSince, kRefusalMs)) return true;
  EndRefusal(*e);
  return false;
}

// The order of the slots does not matter for counting. The result cannot exceed kRecentWrong, so
// that must be at least kBudget for the slowed spell to begin.
int LogonGuard::WrongWithinWindow(platform::Tick now) const {
  int n = 0;
  for (int i = 0; i < recentCount_; ++i)
    if (!platform::LimitPassed(now, recentWrong_[static_cast<std::size_t>(i)], kWindowMs)) ++n;
  return n;
}

// Worked out afresh from the times, while slowed_ remembers the announced spell until Review ends
// it.
bool LogonGuard::Slowed(platform::Tick now) const { return WrongWithinWindow(now) >= kBudget; }

std::uint32_t LogonGuard::Failed(std::string_view address, platform::Tick now, bool refused) {
  recorded_ = true;
  // Null when every place is held by an active address; the totals and the shared ring below are
  // still updated.
  Entry* e = FindOrTake(address, now);
  if (e) {
    e->lastSeen = now;
    ++e->failedLogons;
  }
  ++(refused ? counts_.refused : counts_.wrongPasswords);
  if (refused) {
    // A refusal counts, but does not make itself longer.
    if (e) ++e->refusedDuring;
    if (slowed_) ++refusalsWhileSlowed_;
  } else {
    recentWrong_[static_cast<std::size_t>(recentNext_)] = now;
    recentNext_ = (recentNext_ + 1) % kRecentWrong;
    recentCount_ = std::min(recentCount_ + 1, kRecentWrong);
    if (slowed_) ++wrongWhileSlowed_;
    if (e) {
      // With five slots, the fifth wrong password fills slot 4 and next returns to 0, the first
      // one's time. Tries at 0, 10, 20, 30 and 40 s lock the address out; with the fifth at 70 s
      // the first is too old.
      e->wrong[e->next] = now;
      e->next = static_cast<std::uint8_t>((e->next + 1) % kWrongPasswords);
      if (e->wrongCount < kWrongPasswords) ++e->wrongCount;
      // Full, the slot `next` holds the oldest of the last five.
      if (e->wrongCount == kWrongPasswords && !platform::LimitPassed(now, e->wrong[e->next], kWindowMs)) {
        e->refusing = true;
        ++counts_.lockouts;
        e->refusedSince = now;
        e->refusedDuring = 0;
        e->wrongCount = 0;
        e->next = 0;
        Log(std::to_string(kWrongPasswords) + " wrong passwords from " + std::string(e->name()) +
            " within a minute; its log-ons are refused for 60 s (failed log-ons from it so far: " +
            std::to_string(e->failedLogons) + ")");
      }
    }
  }
  const int within = WrongWithinWindow(now);
  // This failure is already in the count. The one that starts the spell is not among the "more
  // wrong passwords" reported at its end, because slowed_ was still false above.
  if (!slowed_ && within >= kBudget) {
    slowed_ = true;
    wrongWhileSlowed_ = 0;
    refusalsWhileSlowed_ = 0;
    Log(std::to_string(within) +
        " wrong passwords within a minute from all addresses together; every log-on is now decided after " +
        std::to_string(kDecisionHoldMs / 1000) + " s and failed ones are answered up to " +
        std::to_string(kSlowestAnswerMs / 1000) + " s later");
  }
  if (within <= kBudget) return kAnswerDelayMs;
  // The early return keeps the factor positive. Two over the budget gives three times
  // kAnswerDelayMs, capped at kSlowestAnswerMs.
  return std::min(kSlowestAnswerMs, kAnswerDelayMs * static_cast<std::uint32_t>(1 + within - kBudget));
}

bool LogonGuard::Review(platform::Tick now) {
  bool inForce = false;
  for (Entry& e : *entries_) {
    if (!e.used || !e.refusing) continue;
    if (platform::LimitPassed(now, e.refusedSince, kRefusalMs))
      EndRefusal(e);
    else
      inForce = true;
  }
  // The spell ends only once enough wrong passwords have aged out of the window to bring the count
  // below kBudget.
  if (slowed_ && !Slowed(now)) {
    slowed_ = false;
    fullLogged_ = false;
    Log("log-ons are decided at once again (while slowed: " + std::to_string(wrongWhileSlowed_) +
        " more wrong passwords, " + std::to_string(refusalsWhileSlowed_) + " log-ons from locked-out addresses)");
  }
  return inForce || slowed_;
}

void LogonGuard::Reset() {
  // With no failure recorded since the last reset, the table needs no clearing.
  if (!recorded_) return;
  entries_->fill(Entry{});
  // The old times stay in the ring, but a count of 0 hides them. The totals in counts_ are kept.
  recentCount_ = recentNext_ = 0;
  slowed_ = fullLogged_ = recorded_ = false;
}

std::uint32_t LogonGuard::FailedLogons(std::string_view address) const {
  const Entry* e = Find(address);
  return e ? e->failedLogons : 0;
}

int LogonGuard::LockedOut(platform::Tick now) const {
  return static_cast<int>(std::count_if(entries_->begin(), entries_->end(), [now](const Entry& e) {
    // The time is tested again because an expired refusal stays marked until Refused or Review
    // ends it.
    return e.used && e.refusing && !platform::LimitPassed(now, e.refusedSince, kRefusalMs);
  }));
}

int LogonGuard::addressesKept() const {
  return static_cast<int>(std::count_if(entries_->begin(), entries_->end(), [](const Entry& e) { return e.used; }));
}

}  // namespace vorn
