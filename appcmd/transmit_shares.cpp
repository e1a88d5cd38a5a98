#include "appcmd/transmit_shares.h"

namespace vorn {

TransmitShares::TransmitShares(platform::EventLoop& loop, AppLink& app, const TransmitQueue& tx)
    : loop_(loop), app_(app), tx_(tx) {}

bool TransmitShares::HoldIfOverShare(AppConnection& c, const TransmitQueue::Load& before) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  if (c.released()) return false;
  // Nothing leaves the ring during a command: more now means it queued frames.
  const TransmitQueue::Load after = Holding(c);
  if (after.frames <= before.frames || WithinShare(after)) return false;
  // A connection waits for one thing at a time, so it is here at most once.
  if (count_ == AppLink::kMaxConnections) return false;
  held_[count_++] = Held{app_.RefOf(c), c.connectionId};
  return true;
}

void TransmitShares::Freed() {
  if (count_ == 0 || resumePosted_) return;
  resumePosted_ = true;
  loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) ResumeWithinShare();
  });
}

void TransmitShares::ResumeWithinShare() {
  resumePosted_ = false;
  // The resumed connections' next commands may hold them again: the ones
  // due are taken off first, then resumed.
  Held due[AppLink::kMaxConnections];
  int dueCount = 0;
  int kept = 0;
  for (int i = 0; i < count_; ++i) {
    const Held h = held_[i];
    if (!app_.Find(h.ref)) continue;  // gone meanwhile
    if (WithinShare(tx_.QueuedFor(h.connectionId)))
      due[dueCount++] = h;
    else
      held_[kept++] = h;
  }
  count_ = kept;
  for (int i = 0; i < dueCount; ++i) app_.CommandFinished(due[i].ref);
}

}  // namespace vorn
