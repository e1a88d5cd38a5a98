#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "applink/app_link.h"
#include "pbx/transmit_queue.h"
#include "platform/event_loop.h"

namespace vorn {

// How much of the transmit ring one application connection may hold. The
// ring is one queue for every source, in the order frames were queued; what
// keeps one application from filling it is that a connection whose command
// queued frames and that now holds more than kShareFrames frames (or more
// than kShareBytes) waits as a command that waits does: its later commands
// stay in its held-commands buffer and its socket, in order, until its
// frames have gone out down to the share. A command is never cut (the one
// that crossed the share has all its frames queued), and a command that
// queues nothing (a query, a refused write) holds nobody back. So while one
// application floods, the frames of every other source (another
// application, the server, the queue worker) have at most the flooder's
// share and one of its commands ahead of them, and the flood itself is
// delivered whole, in order, instead of being refused.
//
// GUI thread only. The transmit queue tells of frames leaving through
// PbxEvents::TransmitShareFreed; the held connections go on from a posted
// call, never inside the drain.
class TransmitShares {
 public:
  // A few frames waiting keep the link busy for a single application; more
  // would only make the others wait longer. However few its frames, no
  // connection takes more than half the ring.
  static constexpr std::size_t kShareFrames = 8;
  static constexpr std::size_t kShareBytes = TransmitQueue::kRingCapacity / 2;
  static bool WithinShare(const TransmitQueue::Load& load) {
    return load.frames <= kShareFrames && load.bytes <= kShareBytes;
  }

  TransmitShares(platform::EventLoop& loop, AppLink& app, const TransmitQueue& tx);
  TransmitShares(const TransmitShares&) = delete;
  TransmitShares& operator=(const TransmitShares&) = delete;

  // What c holds in the ring now, before a command.
  TransmitQueue::Load Holding(const AppConnection& c) const { return tx_.QueuedFor(c.connectionId); }
  // After a command of c that is done, c holding `before` when it began:
  // true when c is held back (the caller returns kWaiting) until its frames
  // have gone down to its share.
  bool HoldIfOverShare(AppConnection& c, const TransmitQueue::Load& before);
  // Frames of some connection left the ring.
  void Freed();

  int held() const { return count_; }

 private:
  void ResumeWithinShare();

  struct Held {
    AppLink::ConnectionRef ref;
    std::uint32_t connectionId = 0;
  };
  platform::EventLoop& loop_;
  AppLink& app_;
  const TransmitQueue& tx_;
  Held held_[AppLink::kMaxConnections] = {};
  int count_ = 0;
  bool resumePosted_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the posted resume
};

}  // namespace vorn
