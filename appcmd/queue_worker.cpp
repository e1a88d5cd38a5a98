#include "appcmd/queue_worker.h"

#include "appcmd/attendance_queue.h"
#include "pbx/pbx_link.h"

namespace vorn {

namespace {
constexpr std::uint8_t kQ = AttendanceQueue::kQueueExtension;
// The line's state family (its high nibble) is all the worker watches.
constexpr std::uint8_t kNibbleGone = code::state::kIdle;
constexpr std::uint8_t kNibbleTalking = code::state::kFamilyConversation.first;  // party 95 has the call
constexpr std::uint8_t kNibbleCalling = code::state::kFamilyCalling.first;       // handed on: ringing elsewhere
constexpr std::uint8_t kNibbleOffered = code::state::kFamilyRinging.first;
}  // namespace

QueueWorker::QueueWorker(PbxLink& link, AttendanceQueue& queue) : link_(link), queue_(queue) {}

void QueueWorker::Run() {
  std::uint8_t line = 0;
  while (queue_.NextOrFinish(line)) {
    Serve(line);
    // Stopping mid-call leaves the entry: the queue ends with the link.
    if (queue_.stopping().load()) continue;
    queue_.RemoveQueuedCall(line);
  }
}

void QueueWorker::Serve(std::uint8_t line) {
  Mirror& m = link_.mirror;
  if (!m.AcquireExtension(kQ, 1, &queue_.stopping())) {
    if (!queue_.stopping().load()) ++queue_.counts.failed;  // party 95 stayed locked
    return;
  }
  losses_ = m.linkLosses;
  Step step = Step::kPickUp;
  while (step != Step::kDone && !queue_.stopping().load()) {
    switch (step) {
      // A call not yet in hand is not taken once the PC no longer answers
      // the queue; one in hand is finished whatever the mode.
      case Step::kPickUp: step = queue_.Answering() ? PickUp(line) : LeftToAttendants(); break;
      case Step::kHandOn: step = Deliver(line); break;
      case Step::kRelease: step = ReleaseQueueExtension(); break;
      case Step::kRecover: step = Recover(line); break;
      case Step::kDone: break;
    }
  }
  m.ReleaseLock(kQ, Mirror::kServerOwner);
}

QueueWorker::Step QueueWorker::PickUp(std::uint8_t line) {
  Mirror& m = link_.mirror;
  if (m.GetExtensionState(kQ) != 0) link_.tx.SendPbxFeatureDigit(code::key::kOnHook, kQ);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    link_.tx.SendPbxKeysFor(kQ, {code::key::kClear, code::key::kPickUp, code::key::kSelect,
                                 m.lineTable[line].partyB.load()});
    const Seen seen = Watch([&] {
      const std::uint8_t n = LineNibble(line);
      if (n == kNibbleGone) return Seen::kGone;
      return n == kNibbleTalking ? Seen::kReached : Seen::kPending;
    });
    switch (seen) {
      case Seen::kReached:
        ++queue_.counts.pickedUp;
        return Step::kHandOn;
      case Seen::kGone: return AfterCallGone();
      case Seen::kStopped: return Step::kDone;
      case Seen::kLinkLost: return Step::kRecover;
      case Seen::kPending: break;
    }
  }
  ++queue_.counts.failed;
  return Step::kRelease;
}

QueueWorker::Step QueueWorker::Deliver(std::uint8_t line) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    link_.tx.SendPbxKeysFor(kQ, {code::key::kPickUp, queue_.deliverDigit()});
    const Seen seen = Watch([&] {
      const std::uint8_t n = LineNibble(line);
      if (n == kNibbleGone) return Seen::kGone;
      return n == kNibbleCalling || n == kNibbleOffered ? Seen::kReached : Seen::kPending;
    });
    switch (seen) {
      case Seen::kReached:
        ++queue_.counts.delivered;
        return Step::kRelease;
      case Seen::kGone: return AfterCallGone();
      case Seen::kStopped: return Step::kDone;
      case Seen::kLinkLost: return Step::kRecover;
      case Seen::kPending: break;
    }
  }
  ++queue_.counts.failed;
  return Step::kRelease;
}

QueueWorker::Step QueueWorker::LeftToAttendants() {
  ++queue_.counts.left;
  return Step::kDone;
}

QueueWorker::Step QueueWorker::AfterCallGone() const {
  ++queue_.counts.gone;
  // The caller hung up, or the line was seen between two of the PBX's
  // reports about it: party 95 may still be off hook with the keys it was
  // given, and a party left so takes no call until the next one comes.
  return link_.mirror.GetExtensionState(kQ) == 0 ? Step::kDone : Step::kRelease;
}

QueueWorker::Step QueueWorker::ReleaseQueueExtension() {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    link_.tx.SendPbxFeatureDigit(code::key::kOnHook, kQ);
    const Seen seen = Watch([&] { return link_.mirror.GetExtensionState(kQ) == 0 ? Seen::kReached : Seen::kPending; });
    if (seen == Seen::kLinkLost) return Step::kRecover;
    if (seen != Seen::kPending) return Step::kDone;
  }
  return Step::kDone;
}

QueueWorker::Step QueueWorker::Recover(std::uint8_t line) {
  Mirror& m = link_.mirror;
  platform::EventLoop& loop = link_.loop;
  std::uint32_t resyncs = m.stateResyncs;
  platform::Tick quietSince = loop.TickCount();
  bool asked = false;
  for (;;) {
    loop.SleepOnWorker(kPollMs);
    if (queue_.stopping().load()) return Step::kDone;
    m.LockExtension(kQ);
    const std::uint32_t losses = m.linkLosses;
    if (losses != losses_) {
      // Lost again, or still down (every silent second counts): only a
      // state sent after the last loss tells where the call is.
      losses_ = losses;
      resyncs = m.stateResyncs;
      quietSince = loop.TickCount();
      asked = false;
      continue;
    }
    if (m.stateResyncs != resyncs) break;
    if (!platform::LimitPassed(loop.TickCount(), quietSince, kStateWaitMs)) continue;
    // No state came with the link (the older build does not send the mode
    // again): ask for it once; without an answer, the mirror is all there is.
    if (asked) break;
    link_.tx.SendPbxCommand({code::pbxcmd::kResync});
    asked = true;
    quietSince = loop.TickCount();
  }
  return Assess(line);
}

QueueWorker::Step QueueWorker::Assess(std::uint8_t line) const {
  const Mirror& m = link_.mirror;
  const std::uint8_t n = LineNibble(line);
  if (m.GetExtensionLine(kQ) == line && n == kNibbleTalking) return Step::kHandOn;
  if (m.GetExtensionState(kQ) != 0) return Step::kRelease;
  // It never reached party 95: it still rings at the attendant.
  if (n == kNibbleOffered) return Step::kPickUp;
  ++queue_.counts.gone;
  return Step::kDone;
}

QueueWorker::Seen QueueWorker::Watch(const std::function<Seen()>& look) {
  platform::EventLoop& loop = link_.loop;
  Mirror& m = link_.mirror;
  const platform::Tick start = loop.TickCount();
  for (;;) {
    loop.SleepOnWorker(kPollMs);
    if (queue_.stopping().load()) return Seen::kStopped;
    // Held for as long as the worker has the call: an application's lock
    // command is refused meanwhile.
    m.LockExtension(kQ);
    if (m.linkLosses != losses_) return Seen::kLinkLost;
    const Seen seen = look();
    if (seen != Seen::kPending) return seen;
    if (platform::LimitPassed(loop.TickCount(), start, kTryMs - kPollMs)) return Seen::kPending;
  }
}

// Keeps the upper four bits, so a line state of 0x83 compares as 0x80.
std::uint8_t QueueWorker::LineNibble(std::uint8_t line) const {
  return static_cast<std::uint8_t>(link_.mirror.GetLineState(line) & 0xF0);
}

}  // namespace vorn
