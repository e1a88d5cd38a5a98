#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "codes/framing.h"
#include "pbx/guard_byte.h"
#include "platform/event_loop.h"

namespace vorn {

class PbxLink;

// Everything the server says to the PBX. Callers put frames into a ring and
// return at once; a drain on a 1 ms timer sends them one at a time, each as
//   0x7E, L (u16 LE), sequence byte, L - 1 data bytes, FCS (X-25, low first)
// and waits for the PBX's acknowledgement byte (0xFF, or 0xFE for a
// rejection), retransmitting with a doubling time-out. A frame that is never
// acknowledged brings the link down to a reset.
//
// Sending a frame and waiting for its acknowledgement are states of the
// drain, not loops: a frame is written whole, as far as the port takes it
// without waiting, and the rest goes out when the port takes more (the
// descriptor watch, or the next tick). Each tick of the drain timer then
// sends the pending acknowledgement to the PBX, reads the PBX (the older
// build leaves that to the port's read watch, or the 10 ms read poll of a
// port without one)
// and looks at what came back, and returns to the loop. So while a frame is written or
// waits, everything else (applications, timers, the PBX's own frames and
// their acknowledgements) goes on. A port that takes nothing for the
// attempt's whole time-out counts as a failed write: fresh port, next
// attempt.
//
// Sources: every frame is queued for one source, the server's own (the GUI
// thread outside any application's command), the queue worker (any frame
// queued from a worker thread) or one application connection (the GUI
// thread inside a SourceScope, which the command dispatcher opens for each
// command). The ring stays one queue in the order frames were queued, so
// what one source queued after another's goes out after it (the queue's
// party 95 before the worker's keys, an application's frames before its
// clean-up), and the frames one command queues follow each other (only the
// worker's frames for party 95 may come between them, as they always
// could). Sharing is a cap on the connections: QueuedFor tells how much a
// connection holds, and the command side (appcmd/transmit_shares) holds
// back a connection's later commands while it holds more than its share,
// so a flood of one application waits in its own socket and every other
// source's frames go within a few frames.
//
// Threads: the drain and nearly all enqueuers run on the GUI thread; the
// queue worker may enqueue from its own thread. One mutex guards txHead,
// txTail, txSequence and the frames' tags (source, bytes, the table write
// their acknowledgement confirms); it is held only for one append, one
// read-out of the tail or one count of a source's frames, never while
// waiting. The current source of a SourceScope is the GUI thread's alone.
class TransmitQueue {
 public:
  // Who a frame is queued for: the server, the queue worker, or an
  // application connection by its connectionId (never 0 or 1).
  using Source = std::uint32_t;
  static constexpr Source kServerSource = 0;
  static constexpr Source kWorkerSource = 1;
  static constexpr bool IsApplicationSource(Source s) { return s != kServerSource && s != kWorkerSource; }

  // While one lives, the frames the GUI thread queues are `source`'s
  // (scopes nest; the outer source comes back at the end).
  class SourceScope {
   public:
    SourceScope(TransmitQueue& tx, Source source);
    ~SourceScope();
    SourceScope(const SourceScope&) = delete;
    SourceScope& operator=(const SourceScope&) = delete;

   private:
    TransmitQueue& tx_;
    Source outer_;
  };

  static constexpr std::size_t kRingSize = 16000;
  // The ring never holds more than this: head == tail means empty.
  static constexpr std::size_t kRingCapacity = kRingSize - 1;
  // Bytes a frame takes in the ring besides its data: L (2) and sequence (1).
  static constexpr std::size_t kFrameOverhead = 3;
  static constexpr std::size_t kMaxCommandData = 1505;
  static constexpr int kAttempts = 5;
  static constexpr std::uint32_t kFirstTimeoutMs = 200;
  static constexpr std::uint32_t kDrainTickMs = 1;

  static constexpr std::uint8_t kAck = code::link::kAck;
  static constexpr std::uint8_t kNak = code::link::kNak;

  explicit TransmitQueue(PbxLink& link);
  ~TransmitQueue();
  TransmitQueue(const TransmitQueue&) = delete;
  TransmitQueue& operator=(const TransmitQueue&) = delete;

  // --- Transmit API: 1 = queued, 0 = refused. ---

  // Queues data[0..len-1] as one frame. Refused (0) when the frame could
  // never fit the ring, and on the GUI thread when the ring is full: the
  // ring empties only as the PBX acknowledges, which takes the GUI thread
  // itself, so waiting there would stop the link for good. A full ring means
  // the PBX has not acknowledged 16000 bytes; the frame is dropped and the
  // caller told. The worker thread sleeps until there is room.
  int EnqueuePbxFrame(const std::uint8_t* data, std::size_t len);
  // [0x01, key]: a key of the operator terminal.
  int SendPbxKey(std::uint8_t key);
  // [0x02, key]: the second key channel.
  int SendPbxKey2(std::uint8_t key);
  // [0x03, data...]; more than 1505 data bytes are refused.
  int SendPbxCommand(const std::uint8_t* data, std::size_t len);
  int SendPbxCommand(std::initializer_list<std::uint8_t> data) { return SendPbxCommand(data.begin(), data.size()); }
  // The same for an application's table write: `write` (not 0) travels with
  // the frame, and when the PBX acknowledges this very frame the
  // application side hears TableWriteAcknowledged(write). Frames are never
  // matched by their bytes: the server's own table writes carry the same ids.
  int SendPbxCommandConfirmed(std::uint32_t write, const std::uint8_t* data, std::size_t len);
  // [0x04, party, ownExtension, data...]; more than 1505 data bytes are refused.
  int SendPbxCommandAs(std::uint8_t party, const std::uint8_t* data, std::size_t len);
  // [0x05, party, n, keys...]; 10 keys or more are refused.
  int SendPbxKeysFor(std::uint8_t party, std::size_t n, const std::uint8_t* keys);
  int SendPbxKeysFor(std::uint8_t party, std::initializer_list<std::uint8_t> keys) {
    return SendPbxKeysFor(party, keys.size(), keys.begin());
  }
  // [0x06, a (u16 LE), b (u16 LE)]: the debug port's pair.
  int SendPbxDebugPair(std::uint16_t a, std::uint16_t b);
  // [0x03, 0x1F, party, x].
  int SendPbxFeature(std::uint8_t x, std::uint8_t party);
  // [0x03, 0x1F, party, x], x = 0 sent as 10.
  int SendPbxFeatureDigit(std::uint8_t x, std::uint8_t party);
  // The features 0xFE and 0xFD for party: what its terminal had is cleared,
  // then it is put back on the hook.
  void SendPbxClearAndOnHook(std::uint8_t party);

  // --- The drain (GUI thread). ---

  // One step of the drain, run by the drain timer and when the port takes
  // more: the pending acknowledgement goes out; the frame in flight goes on
  // (the rest of its bytes written, its answer checked: acknowledged,
  // retransmitted after its time-out, or given up after the fifth attempt:
  // NoteLinkLost, link reset, CancelPendingReplies); then queued frames are
  // started one after another until one waits.
  void DrainPbxQueue();
  // Writes the pending acknowledgement byte, if any, and clears it. Never in
  // the middle of a frame: it waits until the frame being written is out,
  // and while the port takes nothing it stays pending.
  void SendPendingAck();
  // The 1 ms drain timer. It runs while frames or an acknowledgement wait,
  // and stops itself when it finds nothing to do; the paths that leave work
  // (enqueue, received frames, silence handling) start it again. While a
  // frame that is all out waits for its answer on a watched port, it ticks
  // only at the attempt's time-out: the answer is read as it comes and
  // brings the 1 ms tick back. Likewise while the rest of a long frame
  // waits for the port's writable watch.
  void StartDrainTimer();
  void StopDrainTimer();
  bool DrainTimerRunning() const { return drainRunning_; }
  // Shutdown: the timer is given up, not only stopped.
  void EndDrainTimer();

  // --- What the other parts of the link tell the queue. ---

  // The receive path wants this byte (kAck or kNak) sent to the PBX.
  void QueueAck(std::uint8_t ack);
  // What was read has been handled: the acknowledgement it earned goes out
  // now rather than at the next tick, and a tick left with nothing to do is
  // not waited for.
  void AnswerNow();
  std::uint8_t pendingAck() const { return pendingAckByte_; }
  // An acknowledgement byte came from the PBX between frames.
  void NoteLinkReply(std::uint8_t reply);
  std::uint8_t lastLinkReply() const { return lastLinkReply_; }
  // The port is being replaced (a fresh open, the exit): whatever was queued
  // and whatever the receive path wanted acknowledged belongs to the old one.
  void AbandonForNewPort();
  // The link reset's part: queue emptied, acknowledgement dropped, the frame
  // being sent abandoned, drain timer stopped.
  void ResetForLink();
  // The silence handling's flush: as many of the bytes as the port takes at
  // once, never inside a frame being written.
  void WriteFlush(const std::uint8_t* bytes, int count);
  // The frame being sent is abandoned when the drain next sees it.
  void AbandonFrame() { txAbort_ = true; }
  bool abandoning() const { return txAbort_; }

  // Both positions back to the start of the ring: every queued frame is
  // discarded. A frame waiting for its acknowledgement goes with them, with
  // the consequences of a frame given up (NoteLinkLost,
  // CancelPendingReplies): its sender learns that it never arrived.
  void EmptyQueue();
  bool IsEmpty() const;
  std::size_t QueuedBytes() const;
  // The frames queued for `source` and the ring bytes they take, the one in
  // flight included.
  struct Load {
    std::size_t frames = 0;
    std::size_t bytes = 0;
    bool operator==(const Load&) const = default;
  };
  Load QueuedFor(Source source) const;
  std::uint8_t txSequence() const;
  // A frame has been sent and waits for the PBX's answer (or is still being
  // written).
  bool FrameInFlight() const { return inFlight_.active; }
  // The frame in flight is not yet all written.
  bool FrameBeingWritten() const { return inFlight_.active && inFlight_.writing; }
  // The frame in flight is all out and waits for the PBX's answer.
  bool AwaitingAnswer() const { return inFlight_.active && !inFlight_.writing; }
  // Frames refused because the ring was full (GUI thread).
  std::uint64_t refusedFull() const { return refusedFull_; }

  // Wakes a worker waiting for room; from now on such enqueues are refused.
  void StopWaiters();

  GuardByte& guardBefore() { return flag5_; }
  GuardByte& guardAfter() { return flag4_; }

 private:
  void OnDrainTimer();
  // The drain timer at this period, started or changed.
  void RunDrainEvery(std::uint32_t periodMs);
  // The drain's next run just past `limitMs` after `stamp`.
  void RunUntilPassed(platform::Tick stamp, std::uint32_t limitMs);
  // The frame in flight sets the pace: its time-out while it waits for the
  // port to take more or for its answer, the 1 ms tick while an
  // acknowledgement or an answer waits to be dealt with.
  void PaceFrameInFlight();
  // Nothing queued, in flight or owed: the Tx lamp dark, the timer stopped.
  void RestWhenIdle();
  // What travels with a queued frame besides its bytes.
  struct FrameTag {
    std::uint32_t write = 0;  // the table write its acknowledgement confirms; 0 none
    Source source = kServerSource;
    std::uint16_t bytes = 0;  // what it takes of the ring
  };
  // Queues prefix and body as one frame (the API operations put their type
  // bytes in front of the caller's data without copying it first).
  int Enqueue(const std::uint8_t* prefix, std::size_t prefixLen, const std::uint8_t* body, std::size_t bodyLen,
              FrameTag tag);
  int Enqueue(const std::uint8_t* prefix, std::size_t prefixLen, const std::uint8_t* body, std::size_t bodyLen) {
    return Enqueue(prefix, prefixLen, body, bodyLen, FrameTag());
  }
  std::size_t UsedLocked() const;
  // The frame at txTail becomes the one in flight, and its first attempt goes out.
  void BeginFrame();
  // One attempt: the time-out doubles, the frame is written.
  void StartAttempt();
  // A drain step for the frame in flight; false while it still waits.
  bool CheckFrame();
  // The attempt's time-out passed (or its write stalled): fresh port, and
  // the next attempt or, after the fifth, the frame given up.
  bool AttemptTimedOut();
  void FrameAcknowledged();
  // Given up (five attempts, or txAbort): the link goes down to a reset.
  void FrameFailed();
  // Puts 0x7E, L, the sequence and data bytes and the FCS of the frame in
  // flight into wire_.
  void BuildWireFrame();
  // Writes what the port takes of the rest of the frame in flight without
  // waiting; when all is out, the wait for the answer starts. While the port
  // takes no more, the descriptor watch (or the next drain tick) resumes it.
  void ContinueWrite();
  // A refused frame on the GUI thread is told to the debug client.
  void NoteRefused();

  PbxLink& link_;
  platform::TimerHandle drainTimer_ = 0;  // made once, paused at rest
  bool drainRunning_ = false;
  std::uint32_t drainPeriodMs_ = 0;
  bool txAbort_ = false;              // a frame being sent is abandoned when it sees this
  std::uint8_t pendingAckByte_ = 0;   // 0xFF, 0xFE or 0 (none), set by the receive path
  std::uint8_t lastLinkReply_ = 0;    // last acknowledgement byte from the PBX outside a frame

  // The ring and its two guard bytes, in this order.
  GuardByte flag5_;
  std::uint8_t txRing[kRingSize] = {};
  GuardByte flag4_;

  mutable std::mutex mu_;
  std::size_t txHead_ = 0;
  std::size_t txTail_ = 0;
  std::uint8_t txSequence_ = 0;
  // The tags of the queued frames, in the ring's order (guarded by mu_):
  // every frame takes at least its three bytes of overhead, so this many
  // always suffice.
  static constexpr std::size_t kMaxFrames = kRingCapacity / kFrameOverhead;
  FrameTag tags_[kMaxFrames] = {};
  std::size_t tagHead_ = 0;  // the tag of the frame at txTail
  std::size_t tagCount_ = 0;
  bool stopWaiters_ = false;  // guarded by mu_
  Source currentSource_ = kServerSource;  // GUI thread only
  std::uint64_t refusedFull_ = 0;

  // The frame being sent: where it lies in the ring, its attempts so far and
  // when the last one ended.
  struct InFlight {
    bool active = false;
    std::size_t tail = 0;
    std::uint16_t length = 0;
    FrameTag tag;
    int attempt = 0;
    std::uint32_t timeoutMs = 0;
    // Writing: the port has taken `written` of the wire bytes, the last of
    // them at lastProgress. Then waiting for the answer since sentAt.
    bool writing = false;
    std::size_t written = 0;
    platform::Tick lastProgress = 0;
    platform::Tick sentAt = 0;
  } inFlight_;

  // A worker's request to start the drain may still wait in the loop when
  // the link goes.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // The frame being sent (sequence byte and data), copied out of the ring,
  // and the same frame as it goes on the wire.
  std::uint8_t sending_[kRingCapacity] = {};
  static constexpr std::size_t kWireOverhead = 5;  // 0x7E, L (2), FCS (2)
  std::uint8_t wire_[kRingCapacity + kWireOverhead] = {};
  std::size_t wireLength_ = 0;
};

}  // namespace vorn
