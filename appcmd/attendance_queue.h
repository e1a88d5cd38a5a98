#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pbx/mirror.h"
#include "pbx/protocol_codes.h"
#include "platform/worker_thread.h"

namespace vorn {

class PbxLink;
class QueueWorker;

// The bytes of PbxConfig whose feature digits the queue keys as they are:
// the feature 8 digit hands a call on, the feature 3 digit gives a held
// call back. The keys themselves are the list's (code::key).
namespace queue_code {
inline constexpr int kDeliverDigitByte = layout::kFeatureDigitBase + code::feature::kFeature8;
inline constexpr int kReturnDigitByte = layout::kFeatureDigitBase + code::feature::kFeature3;
}  // namespace queue_code

// The calls presented to the attendants, which the PC answers itself in the
// modes that say so: up to 10 line numbers, oldest first, none twice. The
// GUI thread adds them (from the mirror's attendant hook); one QueueWorker
// thread, started by the first call and ending when it finds the queue
// empty, makes party 95 take each call and hand it on. The queue puts party
// 95 under the server for its calls and releases it once empty, except where
// 95 is driven by feature digits (the older build): there it leaves 95's
// supervision to the initialization mode.
//
// Only in modes 2 and 4: out of them nothing is queued, and a mode change
// leaves the calls not yet in hand to the attendants.
//
// Threads: entries, count, the worker's running flag, queueInitSent and
// whether the PC answers are guarded by one mutex, held only to look or
// change, never while sending or sleeping. The worker's frames go through
// the transmit queue's own lock.
class AttendanceQueue {
 public:
  static constexpr int kCapacity = 10;
  static constexpr PartyCode kQueueExtension = party::kQueueExtension;

  explicit AttendanceQueue(PbxLink& link);
  // Stop(): a worker in progress ends after its current step and is joined.
  ~AttendanceQueue();
  AttendanceQueue(const AttendanceQueue&) = delete;
  AttendanceQueue& operator=(const AttendanceQueue&) = delete;

  // GUI thread: an attendant was offered the call on `line`. 1 queued; 0
  // refused (full, already queued, stopped, outside modes 2 and 4, or no
  // line of the table: 0xEE and beyond name none).
  int AddQueuedCall(std::uint8_t line);
  // GUI thread: the initialization mode was set. Out of modes 2 and 4 the
  // worker finishes the call it has in hand (hands it on or releases party
  // 95) and leaves the calls still waiting to the attendants.
  void ModeSet();

  // Ends the queue's work for good: the worker stops after its current step
  // (its sleeps end at once) and is joined, so no call in progress outlives
  // the link. Later calls are refused. GUI thread; idempotent.
  void Stop();

  // --- For the worker. ---
  // The oldest entry, or false when the worker should end: the queue is
  // empty or stopping, or emptied now because the PC no longer answers it.
  // Ending clears the running flag in the same critical section that found
  // the queue empty, so a call added meanwhile starts a new worker.
  bool NextOrFinish(std::uint8_t& line);
  // Whether the PC answers the queue (modes 2 and 4) as the GUI thread last
  // set it: a call not yet picked up is not picked up otherwise.
  bool Answering() const;
  // Drops `line` if queued, keeping the order of the others. When the queue
  // empties and it switched party 95's supervision on, it hands the
  // switch-off to the GUI thread, which sends it unless a call came since.
  void RemoveQueuedCall(std::uint8_t line);
  const std::atomic<bool>& stopping() const { return stop_; }
  // The feature 8 digit as the GUI thread last saw it in PbxConfig.
  std::uint8_t deliverDigit() const { return deliverDigit_.load(); }

  // --- Look-ups (any thread). ---
  int count() const;
  bool Contains(std::uint8_t line) const;
  // Entry i (oldest first), 0xEE beyond count.
  std::uint8_t Entry(int i) const;
  bool WorkerRunning() const;
  bool queueInitSent() const;

  // The calls since the start, counted where they happen, the worker's on
  // its own thread: atomics, read by the status service on the GUI thread.
  struct Counts {
    std::atomic<std::uint64_t> queued{0};
    std::atomic<std::uint64_t> refused{0};    // the queue was full
    std::atomic<std::uint64_t> pickedUp{0};   // party 95 had the call
    std::atomic<std::uint64_t> delivered{0};  // handed on
    std::atomic<std::uint64_t> gone{0};       // the caller hung up first
    std::atomic<std::uint64_t> failed{0};     // not picked up or not handed on after every try
    std::atomic<std::uint64_t> left{0};       // left to the attendants (the mode changed)
  };
  Counts counts;

 private:
  int IndexLocked(std::uint8_t line) const;
  // Any thread: has the GUI thread switch party 95 off once the queue has
  // emptied.
  void PostSwitchOff();
  // GUI thread: sends [0x1E, 0, 95] when the queue is still empty and owes it.
  void SwitchOffQueueExtension();

  PbxLink& link_;
  mutable std::mutex mu_;
  std::uint8_t entries_[kCapacity] = {};
  int count_ = 0;
  bool workerRunning_ = false;
  bool queueInitSent_ = false;
  bool answering_ = false;
  std::atomic<bool> stop_{false};
  SharedField<std::uint8_t> deliverDigit_ = 0;
  // Posted switch-offs find the queue gone through this.
  std::shared_ptr<AttendanceQueue*> self_;
  std::unique_ptr<QueueWorker> body_;
  std::unique_ptr<platform::WorkerThread> worker_;
};

}  // namespace vorn
