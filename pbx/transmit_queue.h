#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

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
// The wait for an acknowledgement is a state of the drain, not a loop: each
// tick of the drain timer sends the pending acknowledgement to the PBX, reads
// the PBX and looks at what came back, then returns to the loop. So while a
// frame waits, everything else (applications, timers, the PBX's own frames
// and their acknowledgements) goes on.
//
// Threads: the drain and nearly all enqueuers run on the GUI thread; the
// queue worker may enqueue from its own thread. One mutex guards txHead,
// txTail and txSequence; it is held only for one append or one read-out of
// the tail, never while waiting.
class TransmitQueue {
 public:
  static constexpr std::size_t kRingSize = 16000;
  // The ring never holds more than this: head == tail means empty.
  static constexpr std::size_t kRingCapacity = kRingSize - 1;
  // Bytes a frame takes in the ring besides its data: L (2) and sequence (1).
  static constexpr std::size_t kFrameOverhead = 3;
  static constexpr std::size_t kMaxCommandData = 1505;
  static constexpr int kAttempts = 5;
  static constexpr std::uint32_t kFirstTimeoutMs = 200;
  static constexpr std::uint32_t kPollEveryMs = 10;

  static constexpr std::uint8_t kAck = 0xFF;
  static constexpr std::uint8_t kNak = 0xFE;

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

  // --- The drain (GUI thread). ---

  // One step of the drain, run by the drain timer: the pending
  // acknowledgement goes out; a frame waiting for the PBX's answer is
  // checked (acknowledged, retransmitted after its time-out, or given up
  // after the fifth: reinitRequired, link reset, CancelPendingReplies); then
  // queued frames are started one after another until one waits.
  void DrainPbxQueue();
  // Writes pendingAckByte, if any, and clears it.
  void SendPendingAck();
  // The 1 ms drain timer. It runs while frames or an acknowledgement wait,
  // and stops itself when it finds nothing to do; the paths that leave work
  // (enqueue, received frames, silence handling) start it again.
  void StartDrainTimer();
  void StopDrainTimer();
  bool DrainTimerRunning() const { return drainTimer != 0; }

  // Both positions back to the start of the ring: every queued frame is
  // discarded. A frame waiting for its acknowledgement goes with them, with
  // the consequences of a frame given up (reinitRequired,
  // CancelPendingReplies): its sender learns that it never arrived.
  void EmptyQueue();
  bool IsEmpty() const;
  std::size_t QueuedBytes() const;
  std::uint8_t txSequence() const;
  // A frame has been sent and waits for the PBX's answer.
  bool FrameInFlight() const { return inFlight_.active; }
  // Frames refused because the ring was full (GUI thread).
  std::uint64_t refusedFull() const { return refusedFull_; }

  // Wakes a worker waiting for room; from now on such enqueues are refused.
  void StopWaiters();

  // --- State (GUI thread). ---
  bool txAbort = false;            // a frame being sent is abandoned when it sees this
  std::uint8_t pendingAckByte = 0;  // 0xFF, 0xFE or 0 (none), set by the receive path
  std::uint8_t lastLinkReply = 0;   // last acknowledgement byte from the PBX outside a frame
  platform::TimerHandle drainTimer = 0;

  // The ring and its two guard bytes, in this order.
  std::uint8_t flag5 = 0x55;
  std::uint8_t txRing[kRingSize] = {};
  std::uint8_t flag4 = 0x55;

 private:
  void OnDrainTimer();
  // Queues prefix and body as one frame (the API operations put their type
  // bytes in front of the caller's data without copying it first).
  int Enqueue(const std::uint8_t* prefix, std::size_t prefixLen, const std::uint8_t* body, std::size_t bodyLen);
  std::size_t UsedLocked() const;
  // The frame at txTail becomes the one in flight, and its first attempt goes out.
  void BeginFrame();
  // One attempt: the time-out doubles, the frame is written.
  void StartAttempt();
  // A drain step for the frame in flight; false while it still waits.
  bool CheckFrame();
  void FrameAcknowledged();
  // Given up (five attempts, or txAbort): the link goes down to a reset.
  void FrameFailed();
  // Writes 0x7E, L, the frame bytes one write each (polling the receive side
  // every 10 ms meanwhile) and the FCS; stops early when the frame is
  // abandoned meanwhile.
  void WriteFrame(std::uint16_t length);

  PbxLink& link_;
  mutable std::mutex mu_;
  std::size_t txHead_ = 0;
  std::size_t txTail_ = 0;
  std::uint8_t txSequence_ = 0;
  bool stopWaiters_ = false;  // guarded by mu_
  std::uint64_t refusedFull_ = 0;

  // The frame being sent: where it lies in the ring, its attempts so far and
  // when the last one ended.
  struct InFlight {
    bool active = false;
    std::size_t tail = 0;
    std::uint16_t length = 0;
    bool tableWrite = false;
    std::uint8_t tableCode = 0;
    int attempt = 0;
    std::uint32_t timeoutMs = 0;
    platform::Tick sentAt = 0;
  } inFlight_;

  // A worker's request to start the drain may still wait in the loop when
  // the link goes.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // The frame being sent (sequence byte and data), copied out of the ring.
  std::uint8_t sending_[kRingCapacity] = {};
};

}  // namespace vorn
