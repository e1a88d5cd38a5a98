#pragma once
#include <cstdint>
#include <functional>

#include "pbx/mirror.h"

namespace vorn {

class AttendanceQueue;
class PbxLink;

// The body of the queue's worker thread: while calls wait, party 95 picks
// the oldest up with one key sequence and, with a second, hands it on; then
// party 95 hangs up again. It reads single fields of the mirror (state and
// line of 95, line state and second party of the call, the link's loss and
// resync counts), holds the lock of party 95 for the server from the
// pick-up to the end of the call, renewing it at every look, and enqueues
// frames; it blocks only in the loop's worker sleep, 10 ms at a time, and
// reads the queue's stop flag after every sleep.
//
// A link loss while a call is in hand leaves the mirror unsure of what the
// PBX did with it. The worker then waits until the PBX has sent its whole
// state again (asking for it itself when it does not come) and finishes the
// call from what that shows: hands it on if party 95 has it, releases 95 if
// it is off hook without it, picks it up again if it still rings at the
// attendant.
class QueueWorker {
 public:
  static constexpr std::uint32_t kPollMs = 10;
  static constexpr std::uint32_t kTryMs = 1000;
  static constexpr int kTries = 3;
  // After the last loss: how long the PBX's own state (the answer to the
  // mode it is sent again) is waited for before the worker asks for it, and
  // how long that answer is then waited for.
  static constexpr std::uint32_t kStateWaitMs = 3000;

  QueueWorker(PbxLink& link, AttendanceQueue& queue);

  // The thread body: serves the queue until it is empty or stopping.
  void Run();

 private:
  // What is left to do with the call in hand.
  enum class Step : std::uint8_t { kPickUp, kHandOn, kRelease, kRecover, kDone };
  enum class Seen : std::uint8_t { kPending, kGone, kReached, kStopped, kLinkLost };

  // One call, from the lock of party 95 to its release.
  void Serve(std::uint8_t line);
  Step PickUp(std::uint8_t line);
  Step Deliver(std::uint8_t line);
  Step AfterCallGone() const;
  // The PC no longer answers the queue: the call not yet in hand is the
  // attendants'.
  Step LeftToAttendants();
  Step ReleaseQueueExtension();
  Step Recover(std::uint8_t line);
  // What the mirror shows of the call and of party 95.
  Step Assess(std::uint8_t line) const;
  // Looks every 10 ms for at most 1000 ms, keeping the lock of 95 fresh;
  // kPending after the time is up.
  Seen Watch(const std::function<Seen()>& look);
  std::uint8_t LineNibble(std::uint8_t line) const;

  PbxLink& link_;
  AttendanceQueue& queue_;
  // The link losses counted when the worker last knew the mirror current.
  std::uint32_t losses_ = 0;
};

}  // namespace vorn
