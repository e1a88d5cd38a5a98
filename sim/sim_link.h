#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/fcs16.h"
#include "sim/sim_codes.h"
#include "sim/traffic_record.h"

namespace vorn::sim {

// Where the PBX side's bytes go (the pseudo-terminal in the program, a buffer
// in tests).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const std::uint8_t* bytes, std::size_t n) = 0;
};

// Gets the data of every good frame from the server that the link accepted:
// the frame type byte first, then its data.
class FrameReceiver {
 public:
  virtual ~FrameReceiver() = default;
  virtual void OnServerFrame(std::uint8_t seq, const std::uint8_t* data, std::size_t n, Tick now) = 0;
  // The server no longer hears us: a frame was given up unacknowledged, or
  // the line was pulled (the silent fault).
  virtual void OnLinkLost(const char* /*why*/, Tick /*now*/) {}
};

struct SimLinkStats {
  std::uint32_t rxFrames = 0;       // good frames accepted and handed up
  std::uint32_t rxRejected = 0;     // good frames refused by the reject fault
  std::uint32_t rxBadFcs = 0;
  std::uint32_t rxBadLength = 0;
  std::uint32_t rxTimeouts = 0;     // partial frames dropped after a stall
  std::uint32_t rxGarbage = 0;      // bytes between frames that meant nothing
  std::uint32_t rxDiscarded = 0;    // bytes swallowed while silent
  std::uint32_t acksReceived = 0;   // 0xFF bytes between frames
  std::uint32_t naksReceived = 0;   // 0xFE bytes between frames
  std::uint32_t strayAcks = 0;      // 0xFF with no complete frame waiting for it
  std::uint32_t acksSent = 0;
  std::uint32_t naksSent = 0;
  std::uint32_t txFrames = 0;       // first transmissions
  std::uint32_t txRetries = 0;      // further transmissions of the same frame
  std::uint32_t txAcked = 0;
  std::uint32_t txGivenUp = 0;
  std::uint32_t txQueueFull = 0;    // messages refused by a full queue
  std::uint32_t keepalives = 0;     // idle frames started
  std::uint32_t overlongs = 0;
};

struct SimLinkTiming {
  Tick ackTimeoutMs = 1000;  // wait for 0xFF before sending a frame again
  int maxTries = 5;          // transmissions of one frame before giving it up
  Tick keepaliveMs = 400;    // idle frame once this long passed since the last frame; 0 = none
  Tick nakHoldoffMs = 100;   // 0xFE within this long of a transmission does not resend
};

// The PBX side of the serial link, without I/O and without a clock: fed the
// bytes the server sent and the time, it acknowledges, parses, hands frames
// up, sends its own frames one at a time until each is acknowledged, keeps
// the line alive and plays the faults it is told to.
//
// Server to PBX: 0x7E, L (LE, counts the sequence byte and the data), the
// sequence byte, L - 1 data bytes, FCS over L, sequence and data (low first).
// PBX to server: 0x7E, header byte, N (LE), N payload bytes (message type and
// data), FCS over header, N and payload. Single 0xFF / 0xFE bytes between
// frames acknowledge / reject, in both directions. No byte stuffing.
class SimLink {
 public:
  static constexpr std::size_t kMaxPayload = 1505;        // longest message the server takes
  static constexpr std::size_t kMaxServerLength = 1509;   // L of the longest frame the server queues
  static constexpr std::size_t kQueueSize = 32;
  static constexpr std::size_t kAckBacklogSize = 64;
  static constexpr std::uint8_t kKeepaliveType = 27;
  static constexpr std::size_t kKeepaliveDataSize = 17;
  static constexpr Tick kRxStallMs = 1000;                // more than this inside a frame drops it
  static constexpr Tick kMaxWaitMs = 1000;                // NextDeadline never says more
  static constexpr std::uint8_t kDefaultHeader = 17;
  // The header of a PBX that no server has initialized yet.
  static constexpr std::uint8_t kUninitializedHeader = party::kNoParty;

  SimLink(ByteSink& out, Tick now, SimLinkTiming timing = {});
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  void SetReceiver(FrameReceiver* receiver) { receiver_ = receiver; }
  void SetRecord(TrafficRecord* record) { record_ = record; }

  // Bytes from the server, in order, as they arrived at `now`.
  void Feed(const std::uint8_t* bytes, std::size_t n, Tick now);
  // Runs what is due: retransmissions, keepalives, the rest of a stalled
  // frame, the time-out of a stalled incoming frame.
  void Poll(Tick now);
  // Milliseconds until Poll has something to do (0 = now, at most kMaxWaitMs).
  Tick NextDeadline(Tick now) const;

  // Queues one message (type byte and data) under the header byte setting, or
  // under `header`. False when the queue is full or the size is 0 or above
  // kMaxPayload.
  bool Queue(const std::uint8_t* payload, std::size_t n, Tick now);
  bool QueueAs(std::uint8_t header, const std::uint8_t* payload, std::size_t n, Tick now);
  // Raw bytes onto the line at once, between frames. False while silent or
  // while a stalled frame is half sent.
  bool SendRaw(const std::uint8_t* bytes, std::size_t n, Tick now);

  // Header byte of every frame this side sends (the PBX's own-extension party
  // code), while initialized; otherwise kUninitializedHeader.
  void SetHeaderByte(std::uint8_t header, Tick now);
  std::uint8_t HeaderByte() const { return header_; }
  // A bare link is initialized; a PBX clears that until a server sets a mode.
  void SetInitialized(bool on, Tick now);
  bool Initialized() const { return initialized_; }
  std::uint8_t CurrentHeader() const { return initialized_ ? header_ : kUninitializedHeader; }
  void SetKeepalive(Tick ms, Tick now);
  Tick KeepaliveMs() const { return timing_.keepaliveMs; }
  const SimLinkTiming& Timing() const { return timing_; }

  // Faults.
  // As if unplugged: nothing sent, nothing acknowledged, input discarded.
  // Coming back restarts the frame in flight at once.
  void SetSilent(bool on, Tick now);
  // The next n good frames are answered 0xFE and not handed up (0 cancels).
  void RejectNext(std::uint32_t n, Tick now);
  // No acknowledgement bytes at all (neither 0xFF nor 0xFE); frames are still handed up.
  void SetNoAck(bool on, Tick now);
  // Acknowledgements of the server's frames go out `ms` late (0: at once),
  // so the server's wait for them can be watched.
  void SetAckDelay(Tick ms, Tick now);
  Tick AckDelay() const { return ackDelayMs_; }
  // The next n transmissions carry a wrong FCS.
  void CorruptNextFcs(std::uint32_t n, Tick now);
  // Sends, once and between frames, a header announcing `length` payload
  // bytes (above kMaxPayload) and that many zero bytes, with no FCS.
  bool SendOverlong(std::uint32_t length, Tick now);
  // The next transmission stops after `after` bytes (0 = half the frame),
  // waits `ms`, then sends the rest. Acknowledgements wait behind it.
  bool StallNext(Tick ms, std::size_t after, Tick now);
  // All faults off, armed ones forgotten.
  void ClearFaults(Tick now);

  bool Silent() const { return silent_; }
  bool NoAck() const { return noAck_; }
  std::uint32_t RejectPending() const { return rejectCount_; }
  std::uint32_t CorruptPending() const { return corruptCount_; }
  bool OverlongPending() const { return overlongLength_ != 0; }
  bool StallArmed() const { return stallArmed_; }
  bool StallActive() const { return stallActive_; }
  bool InFlight() const { return inFlight_; }
  std::size_t Queued() const { return queueCount_; }
  const SimLinkStats& Stats() const { return stats_; }

  // A record entry from the layers above, in order with the link's own.
  void Note(const JsonLine& line);

 private:
  enum class RxState : std::uint8_t { kIdle, kLengthLow, kLengthHigh, kBody, kFcsLow, kFcsHigh };
  enum class Run : std::uint8_t { kNone, kGarbage, kNak, kStrayAck, kDiscarded };

  struct OutMessage {
    std::uint8_t header = 0;
    std::uint16_t size = 0;
    std::array<std::uint8_t, kMaxPayload> payload{};
  };

  void FeedByte(std::uint8_t c, Tick now);
  void RxTimeout(Tick now);
  void FrameComplete(Tick now);
  void OnAckByte(Tick now);
  void OnNakByte(Tick now);
  void SendAckByte(std::uint8_t b, Tick now);

  void Pump(Tick now);
  void StartFrame(std::uint8_t header, const std::uint8_t* payload, std::size_t n, Tick now);
  void Transmit(Tick now, const char* why);
  void FinishStall(Tick now);
  void GiveUp(Tick now);
  void EmitOverlong(Tick now);
  void Out(const std::uint8_t* bytes, std::size_t n) { out_.Write(bytes, n); }

  void Emit(const JsonLine& line);
  void CountRun(Run kind, Tick now);
  void FlushRun();

  ByteSink& out_;
  FrameReceiver* receiver_ = nullptr;
  TrafficRecord* record_ = nullptr;
  SimLinkTiming timing_;
  std::uint8_t header_ = kDefaultHeader;
  bool initialized_ = true;
  SimLinkStats stats_;

  // Receive side.
  RxState rxState_ = RxState::kIdle;
  std::uint16_t rxLength_ = 0;
  std::size_t rxCount_ = 0;        // bytes of the body (sequence and data) so far
  std::size_t rxFrameBytes_ = 0;   // bytes of the frame so far, start byte included
  std::array<std::uint8_t, 2> rxFcs_{};
  std::uint16_t rxCrc_ = kFcsInit;
  Tick rxLastByte_ = 0;
  std::array<std::uint8_t, kMaxServerLength> rxBody_{};

  // Transmit side: a ring of waiting messages and the one frame in flight.
  std::array<OutMessage, kQueueSize> queue_{};
  std::size_t queueHead_ = 0;
  std::size_t queueCount_ = 0;
  std::array<std::uint8_t, kMaxPayload + 6> wire_{};   // the frame in flight as it should be
  std::array<std::uint8_t, kMaxPayload + 6> sent_{};   // what this transmission puts out (faults applied)
  std::size_t wireSize_ = 0;
  bool inFlight_ = false;
  bool resendNow_ = false;
  const char* resendWhy_ = "nak";
  int tries_ = 0;
  Tick sentAt_ = 0;       // end of the last transmission of the frame in flight
  Tick lastFrameAt_ = 0;  // start of the last transmission of any frame
  bool pumping_ = false;

  // Acknowledgements that came due while a stalled frame was half sent.
  std::array<std::uint8_t, kAckBacklogSize> ackBacklog_{};
  std::size_t ackBacklogCount_ = 0;

  // Faults.
  bool silent_ = false;
  bool noAck_ = false;
  Tick ackDelayMs_ = 0;
  // Acknowledgements held back by the delay, oldest first, with when they are due.
  struct DelayedAck {
    std::uint8_t byte;
    Tick due;
  };
  std::array<DelayedAck, kAckBacklogSize> delayed_{};
  std::size_t delayedCount_ = 0;
  void SendDueAcks(Tick now);
  std::uint32_t rejectCount_ = 0;
  std::uint32_t corruptCount_ = 0;
  std::uint32_t overlongLength_ = 0;
  bool stallArmed_ = false;
  bool stallActive_ = false;
  Tick stallMs_ = 0;
  std::size_t stallAfter_ = 0;
  std::size_t stallSent_ = 0;
  Tick stallStart_ = 0;

  // Runs of like bytes are recorded as one entry.
  Run run_ = Run::kNone;
  Tick runStart_ = 0;
  std::uint32_t runCount_ = 0;

};

}  // namespace vorn::sim
