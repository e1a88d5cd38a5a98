#pragma once
#include <cstdint>
#include <functional>

#include "pbx/mirror.h"

namespace vorn {

class AttendanceQueue;
class PbxLink;

// The body of the queue's worker thread: while calls wait, party 95 picks
// the oldest up with one key sequence and, with a second, hands it on; then
// party 95 hangs up again. It reads single fields of the mirror (state of
// 95, line state and second party of the call), takes the lock of party 95
// for the server and enqueues frames; it blocks only in the loop's worker
// sleep, 10 ms at a time, and reads the queue's stop flag after every sleep.
class QueueWorker {
 public:
  static constexpr std::uint32_t kPollMs = 10;
  static constexpr std::uint32_t kTryMs = 1000;
  static constexpr int kTries = 3;

  QueueWorker(PbxLink& link, AttendanceQueue& queue);

  // The thread body: serves the queue until it is empty or stopping.
  void Run();

  // The steps, each on the worker thread. True when the call is party 95's
  // (the lock is then kept for Deliver).
  bool PickUp(std::uint8_t line);
  void Deliver(std::uint8_t line);
  void ReleaseQueueExtension();

 private:
  enum class Seen : std::uint8_t { kPending, kGone, kReached, kStopped };
  // Looks every 10 ms for at most 1000 ms; kPending after the time is up.
  Seen Watch(const std::function<Seen()>& look);
  std::uint8_t LineNibble(std::uint8_t line) const;
  void ReleaseLock();

  PbxLink& link_;
  AttendanceQueue& queue_;
};

}  // namespace vorn
