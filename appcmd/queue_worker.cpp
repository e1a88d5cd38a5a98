/*
 * Works through the waiting calls one at a time, driving party 95 by key sequences and judging the
 * outcome by the line state the mirror shows afterwards. Run takes a line from the queue, PickUp
 * connects party 95 to it and Deliver hands it on. The lock of party 95 ties the two steps
 * together: PickUp returns true with it held, and Deliver gives it back on every way out. A stop
 * noticed while waiting ends a step without further keys.
 */
#include "appcmd/queue_worker.h"

#include "appcmd/attendance_queue.h"
#include "pbx/pbx_link.h"

namespace vorn {

namespace {
constexpr std::uint8_t kQ = AttendanceQueue::kQueueExtension;
constexpr std::uint8_t kNibbleGone = 0x00;
constexpr std::uint8_t kNibbleTalking = 0x80;  // party 95 has the call
constexpr std::uint8_t kNibbleCalling = 0x20;  // handed on: ringing elsewhere
constexpr std::uint8_t kNibbleOffered = 0x40;
}  // namespace

QueueWorker::QueueWorker(PbxLink& link, AttendanceQueue& queue) : link_(link), queue_(queue) {}

void QueueWorker::Run() {
  std::uint8_t line = 0;
  while (queue_.NextOrFinish(line)) {
    if (PickUp(line)) Deliver(line);
    // Stopping mid-call leaves the entry: the queue ends with the link.
    if (queue_.stopping().load()) continue;
    queue_.RemoveQueuedCall(line);
  }
}

bool QueueWorker::PickUp(std::uint8_t line) {
  Mirror& m = link_.mirror;
  // Without the lock there is nothing to give back, so this exit skips ReleaseLock.
  if (!m.AcquireExtension(kQ, 1, &queue_.stopping())) return false;
  if (m.GetExtensionState(kQ) != 0) link_.tx.SendPbxFeatureDigit(queue_code::kFeatureRelease, kQ);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // The second party is read anew for each try, so a change during the last wait is picked up.
    link_.tx.SendPbxKeysFor(kQ, {queue_code::kKeyHangUp, queue_code::kKeyOffHook, queue_code::kKeySelect,
                                 m.lineTable[line].partyB.load()});
    const Seen seen = Watch([&] {
      const std::uint8_t n = LineNibble(line);
      if (n == kNibbleGone) return Seen::kGone;
      return n == kNibbleTalking ? Seen::kReached : Seen::kPending;
    });
    switch (seen) {
      case Seen::kReached:
        return true;
      case Seen::kGone:
        queue_.RemoveQueuedCall(line);
        ReleaseLock();
        return false;
      case Seen::kStopped:
        ReleaseLock();
        return false;
      case Seen::kPending:
        // Kept fresh: an application must not take party 95 between tries.
        m.LockExtension(kQ);
        break;
    }
  }
  // Party 95 is hung up before the lock goes, so that the next holder does not take it over
  // mid-sequence.
  ReleaseQueueExtension();
  ReleaseLock();
  return false;
}

void QueueWorker::Deliver(std::uint8_t line) {
  Mirror& m = link_.mirror;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    link_.tx.SendPbxKeysFor(kQ, {queue_code::kKeyOffHook, queue_.deliverDigit()});
    const Seen seen = Watch([&] {
      const std::uint8_t n = LineNibble(line);
      if (n == kNibbleGone) return Seen::kGone;
      // Both states count as handed on; while the nibble stays 0x80, party 95 still has the call
      // and the wait continues.
      return n == kNibbleCalling || n == kNibbleOffered ? Seen::kReached : Seen::kPending;
    });
    switch (seen) {
      case Seen::kGone:
        queue_.RemoveQueuedCall(line);
        ReleaseLock();
        return;
      case Seen::kReached:
        ReleaseQueueExtension();
        ReleaseLock();
        return;
      case Seen::kStopped:
        ReleaseLock();
        return;
      case Seen::kPending:
        m.LockExtension(kQ);
        break;
    }
  }
  ReleaseQueueExtension();
  ReleaseLock();
}

void QueueWorker::ReleaseQueueExtension() {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    link_.tx.SendPbxFeatureDigit(queue_code::kFeatureRelease, kQ);
    const Seen seen = Watch([&] { return link_.mirror.GetExtensionState(kQ) == 0 ? Seen::kReached : Seen::kPending; });
    // A stop ends the tries as well; only a full wait with party 95 still busy sends the release
    // again.
    if (seen != Seen::kPending) return;
  }
}

QueueWorker::Seen QueueWorker::Watch(const std::function<Seen()>& look) {
  platform::EventLoop& loop = link_.loop;
  const platform::Tick start = loop.TickCount();
  for (;;) {
    loop.SleepOnWorker(kPollMs);
    if (queue_.stopping().load()) return Seen::kStopped;
    const Seen seen = look();
    if (seen != Seen::kPending) return seen;
    // The limit is 990 ms because another round would first sleep 10 ms more. Testing it after the
    // look lets a change seen in the last round count.
    if (platform::LimitPassed(loop.TickCount(), start, kTryMs - kPollMs)) return Seen::kPending;
  }
}

// Keeps the upper four bits, so a line state of 0x83 compares as 0x80.
std::uint8_t QueueWorker::LineNibble(std::uint8_t line) const {
  return static_cast<std::uint8_t>(link_.mirror.GetLineState(line) & 0xF0);
}

void QueueWorker::ReleaseLock() { link_.mirror.AcquireExtension(kQ, 0); }

}  // namespace vorn
