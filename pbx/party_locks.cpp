#include "pbx/mirror.h"

#include <cassert>

#include "pbx/pbx_link.h"

namespace vorn {

using platform::TicksSince;

bool Mirror::FreeLocked(ExtensionState& r, platform::Tick now) {
  if (r.lockFlag == 0) return true;
  // The start value: no one has locked the party since start-up, whatever
  // the tick count says.
  if (r.lockFlag == kNeverLocked && r.lockTime == 0) {
    r.lockFlag = 0;
    return true;
  }
  if (TicksSince(now, r.lockTime) < kLockHoldMs) return false;
  r.lockFlag = 0;
  return true;
}

void Mirror::LockExtension(PartyCode p) {
  if (p >= kPartySlots) return;
  std::lock_guard lock(lockMu_);
  // Read under the mutex: a stamp another thread set after an earlier
  // read would look 49 days old.
  const platform::Tick now = link_.loop.TickCount();
  extensionStateTable[p].lockFlag = kServerOwner;
  extensionStateTable[p].lockTime = now;
}

int Mirror::IsExtensionFree(PartyCode p) {
  if (p >= kPartySlots) return 0;
  std::lock_guard lock(lockMu_);
  const platform::Tick now = link_.loop.TickCount();
  return FreeLocked(extensionStateTable[p], now) ? 1 : 0;
}

int Mirror::AcquireExtension(PartyCode p, int take, const std::atomic<bool>* abandon) {
  if (p >= kPartySlots) return 0;
  if (!take) {
    ReleaseLock(p, kServerOwner);
    return 1;
  }
  // On the GUI thread this would be a wait inside a handler: that thread
  // uses AcquireExtensionThen.
  assert(!link_.OnLoopThread());
  platform::EventLoop& loop = link_.loop;
  const platform::Tick start = loop.TickCount();
  for (;;) {
    // The server's lock holds with a fresh time from the moment it is taken:
    // a lock taken with an old time would count as lapsed at once.
    if (TakeLockFor(p, kServerOwner)) return 1;
    if (platform::LimitPassed(loop.TickCount(), start, kAcquireWaitMs)) return 0;
    loop.SleepOnWorker(kAcquirePollMs);
    if (abandon && abandon->load()) return 0;
  }
}

void Mirror::AcquireExtensionThen(PartyCode p, std::function<void(int)> done) {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  if (p >= kPartySlots) {
    link_.loop.Post([done = std::move(done)] { done(0); });
    return;
  }
  auto it = acquisitions_.insert(acquisitions_.end(), std::make_unique<platform::Wait>(link_.loop));
  platform::Wait& wait = **it;
  using Step = platform::Wait::Step;
  wait.Start(
      kAcquireWaitMs, kAcquirePollMs,
      [this, p] { return TakeLockFor(p, kServerOwner) ? Step::kSucceeded : Step::kPending; },
      [this, it, done = std::move(done)](platform::Wait::Outcome outcome) {
        acquisitions_.erase(it);
        done(outcome == platform::Wait::Outcome::kSucceeded ? 1 : 0);
      });
  // A free party is taken at the first step, from the loop like the rest.
  wait.Wake();
}

bool Mirror::MayUseParty(PartyCode p, std::uint32_t owner) {
  if (p >= kPartySlots) return false;
  std::lock_guard lock(lockMu_);
  const platform::Tick now = link_.loop.TickCount();
  ExtensionState& r = extensionStateTable[p];
  if (r.lockFlag == owner) return true;
  return FreeLocked(r, now);
}

bool Mirror::TakeLockFor(PartyCode p, std::uint32_t owner) {
  if (p >= kPartySlots) return false;
  std::lock_guard lock(lockMu_);
  const platform::Tick now = link_.loop.TickCount();
  ExtensionState& r = extensionStateTable[p];
  if (r.lockFlag != owner && !FreeLocked(r, now)) return false;
  r.lockFlag = owner;
  r.lockTime = now;
  return true;
}

void Mirror::ReleaseLock(PartyCode p, std::uint32_t owner) {
  if (p >= kPartySlots) return;
  std::lock_guard lock(lockMu_);
  // Someone else's lock is not the releaser's to free, even one that has
  // lapsed: the next check that finds it so clears it.
  if (extensionStateTable[p].lockFlag == owner) extensionStateTable[p].lockFlag = 0;
}

std::uint32_t Mirror::LockOwner(PartyCode p) const {
  if (p >= kPartySlots) return 0;
  std::lock_guard lock(lockMu_);
  return extensionStateTable[p].lockFlag;
}

}  // namespace vorn
