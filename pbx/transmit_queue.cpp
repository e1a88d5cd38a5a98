#include "pbx/transmit_queue.h"

#include <algorithm>

#include "pbx/crc16.h"
#include "pbx/pbx_link.h"
#include "pbx/protocol_codes.h"

namespace vorn {

using platform::LimitPassed;

namespace {
constexpr std::uint8_t kStartByte = code::link::kPbxStart;
constexpr std::uint8_t kGivenUp = code::linkevent::kGivenUp;
constexpr std::uint8_t kDebugRefused = code::linkevent::kServerNote;
}  // namespace

TransmitQueue::TransmitQueue(PbxLink& link) : link_(link) {}

TransmitQueue::SourceScope::SourceScope(TransmitQueue& tx, Source source) : tx_(tx), outer_(tx.currentSource_) {
  VORN_ASSERT_ON_LOOP_THREAD(tx_.link_.loop);
  tx_.currentSource_ = source;
}

TransmitQueue::SourceScope::~SourceScope() { tx_.currentSource_ = outer_; }

TransmitQueue::~TransmitQueue() { StopWaiters(); }

std::size_t TransmitQueue::UsedLocked() const { return (txHead_ + kRingSize - txTail_) % kRingSize; }

bool TransmitQueue::IsEmpty() const {
  std::lock_guard lock(mu_);
  return txHead_ == txTail_;
}

std::size_t TransmitQueue::QueuedBytes() const {
  std::lock_guard lock(mu_);
  return UsedLocked();
}

TransmitQueue::Load TransmitQueue::QueuedFor(Source source) const {
  std::lock_guard lock(mu_);
  Load load;
  for (std::size_t i = 0; i < tagCount_; ++i) {
    const FrameTag& t = tags_[(tagHead_ + i) % kMaxFrames];
    if (t.source != source) continue;
    ++load.frames;
    load.bytes += t.bytes;
  }
  return load;
}

std::uint8_t TransmitQueue::txSequence() const {
  std::lock_guard lock(mu_);
  return txSequence_;
}

void TransmitQueue::EmptyQueue() {
  bool applicationFrames = false;
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < tagCount_ && !applicationFrames; ++i)
      applicationFrames = IsApplicationSource(tags_[(tagHead_ + i) % kMaxFrames].source);
    txHead_ = 0;
    txTail_ = 0;
    tagHead_ = 0;
    tagCount_ = 0;
  }
  if (inFlight_.active) {
    ++link_.counters.framesGivenUp;
    // Reached from a link reset while the frame waited for its answer: it
    // is lost with the rest, so it ends as a frame given up does.
    inFlight_.active = false;
    link_.screen.SetLamp(Lamp::kTx, false);
    link_.mirror.NoteLinkLost();
    link_.events.CancelPendingReplies();
  }
  // The connections held back for their share have nothing queued now.
  if (applicationFrames) link_.events.TransmitShareFreed();
}

void TransmitQueue::StopWaiters() {
  std::lock_guard lock(mu_);
  stopWaiters_ = true;
}

int TransmitQueue::EnqueuePbxFrame(const std::uint8_t* data, std::size_t len) { return Enqueue(nullptr, 0, data, len); }

int TransmitQueue::Enqueue(const std::uint8_t* prefix, std::size_t prefixLen, const std::uint8_t* body,
                           std::size_t bodyLen, FrameTag tag) {
  const std::size_t len = prefixLen + bodyLen;
  const std::size_t need = len + kFrameOverhead;
  if (need > kRingCapacity) return 0;  // would wait for room forever
  const bool onLoop = link_.OnLoopThread();
  tag.source = onLoop ? currentSource_ : kWorkerSource;
  tag.bytes = static_cast<std::uint16_t>(need);

  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (kRingCapacity - UsedLocked() >= need) {
        // The whole frame goes in under the lock and becomes visible at once,
        // so the drain never meets a frame that is still being written.
        const std::uint16_t L = static_cast<std::uint16_t>(len + 1);
        std::size_t pos = txHead_;
        auto put = [&](std::uint8_t b) {
          txRing[pos] = b;
          pos = (pos + 1) % kRingSize;
        };
        put(static_cast<std::uint8_t>(L & 0xFF));
        put(static_cast<std::uint8_t>(L >> 8));
        put(txSequence_);
        txSequence_ = static_cast<std::uint8_t>(txSequence_ + 1);
        for (std::size_t i = 0; i < prefixLen; ++i) put(prefix[i]);
        for (std::size_t i = 0; i < bodyLen; ++i) put(body[i]);
        txHead_ = pos;
        tags_[(tagHead_ + tagCount_) % kMaxFrames] = tag;
        ++tagCount_;
        break;
      }
      if (stopWaiters_) return 0;
    }
    if (onLoop) {
      NoteRefused();
      return 0;
    }
    // The worker's wait: the drain on the GUI thread makes the room.
    link_.loop.SleepOnWorker(1);
  }

  if (onLoop)
    StartDrainTimer();
  else
    link_.loop.Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) StartDrainTimer();
    });
  return 1;
}

int TransmitQueue::SendPbxKey(std::uint8_t key) {
  const std::uint8_t f[] = {code::frame::kKey, key};
  return Enqueue(f, sizeof f, nullptr, 0);
}

int TransmitQueue::SendPbxKey2(std::uint8_t key) {
  const std::uint8_t f[] = {code::frame::kKey2, key};
  return Enqueue(f, sizeof f, nullptr, 0);
}

int TransmitQueue::SendPbxCommand(const std::uint8_t* data, std::size_t len) {
  if (len > kMaxCommandData) return 0;
  const std::uint8_t f[] = {code::frame::kCommand};
  return Enqueue(f, sizeof f, data, len);
}

int TransmitQueue::SendPbxCommandConfirmed(std::uint32_t write, const std::uint8_t* data, std::size_t len) {
  if (len > kMaxCommandData) return 0;
  const std::uint8_t f[] = {code::frame::kCommand};
  return Enqueue(f, sizeof f, data, len, FrameTag{write});
}

int TransmitQueue::SendPbxCommandAs(std::uint8_t party, const std::uint8_t* data, std::size_t len) {
  if (len > kMaxCommandData) return 0;
  const std::uint8_t f[] = {code::frame::kCommandAs, party, link_.mirror.ownExtension};
  return Enqueue(f, sizeof f, data, len);
}

int TransmitQueue::SendPbxKeysFor(std::uint8_t party, std::size_t n, const std::uint8_t* keys) {
  if (n >= 10) return 0;
  const std::uint8_t f[] = {code::frame::kKeysFor, party, static_cast<std::uint8_t>(n)};
  return Enqueue(f, sizeof f, keys, n);
}

int TransmitQueue::SendPbxDebugPair(std::uint16_t a, std::uint16_t b) {
  const std::uint8_t f[] = {code::frame::kDebugPair, static_cast<std::uint8_t>(a & 0xFF), static_cast<std::uint8_t>(a >> 8),
                            static_cast<std::uint8_t>(b & 0xFF), static_cast<std::uint8_t>(b >> 8)};
  return Enqueue(f, sizeof f, nullptr, 0);
}

int TransmitQueue::SendPbxFeature(std::uint8_t x, std::uint8_t party) {
  const std::uint8_t f[] = {code::frame::kCommand, code::pbxcmd::kFeature, party, x};
  return Enqueue(f, sizeof f, nullptr, 0);
}

int TransmitQueue::SendPbxFeatureDigit(std::uint8_t x, std::uint8_t party) {
  return SendPbxFeature(x == 0 ? code::key::kDigitZero : x, party);
}

void TransmitQueue::SendPbxClearAndOnHook(std::uint8_t party) {
  SendPbxFeature(code::key::kClear, party);
  SendPbxFeature(code::key::kOnHook, party);
}

void TransmitQueue::NoteRefused() {
  ++refusedFull_;
  const std::uint32_t n = static_cast<std::uint32_t>(refusedFull_);
  const std::uint8_t rec[5] = {kDebugRefused, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  link_.DebugRecord(PbxLink::kDebugFromPbx, rec, sizeof rec);
}

void TransmitQueue::StartDrainTimer() { RunDrainEvery(kDrainTickMs); }

void TransmitQueue::RunDrainEvery(std::uint32_t periodMs) {
  if (drainRunning_ && drainPeriodMs_ == periodMs) return;
  // One timer for the link's life, moved as the drain's pace changes (a
  // tick, an attempt's time-out, at rest), never made anew for a frame.
  if (drainTimer_ == 0)
    drainTimer_ = link_.loop.SetTimer(periodMs, [this] { OnDrainTimer(); });
  else
    link_.loop.RestartTimer(drainTimer_, periodMs);
  drainPeriodMs_ = periodMs;
  drainRunning_ = true;
}

void TransmitQueue::StopDrainTimer() {
  if (!drainRunning_) return;
  link_.loop.PauseTimer(drainTimer_);
  drainRunning_ = false;
}

void TransmitQueue::EndDrainTimer() {
  if (drainTimer_ != 0) link_.loop.KillTimer(drainTimer_);
  drainTimer_ = 0;
  drainRunning_ = false;
}

void TransmitQueue::RunUntilPassed(platform::Tick stamp, std::uint32_t limitMs) {
  const std::uint32_t waited = platform::TicksSince(link_.loop.TickCount(), stamp);
  // One past the limit: it counts as passed only beyond it.
  RunDrainEvery(waited >= limitMs ? kDrainTickMs : limitMs - waited + 1);
}

void TransmitQueue::PaceFrameInFlight() {
  if (inFlight_.writing) {
    // The rest of the frame goes out when the port takes more: the
    // writable watch resumes the drain, and the attempt's time-out ends a
    // port that takes nothing. A port without a watch is tried every tick.
    if (link_.serial.writesWatched())
      RunUntilPassed(inFlight_.lastProgress, inFlight_.timeoutMs);
    else
      StartDrainTimer();
    return;
  }
  // An acknowledgement still owed, an answer read but not yet looked at, or
  // an unwatched port, which only the drain's own polls read: the tick.
  if (pendingAckByte_ != 0 || lastLinkReply_ != 0 || !link_.serial.readsWatched()) {
    StartDrainTimer();
    return;
  }
  RunUntilPassed(inFlight_.sentAt, inFlight_.timeoutMs);
}

void TransmitQueue::RestWhenIdle() {
  link_.screen.SetLamp(Lamp::kTx, false);
  if (IsEmpty() && pendingAckByte_ == 0) StopDrainTimer();
}

void TransmitQueue::OnDrainTimer() { DrainPbxQueue(); }

void TransmitQueue::QueueAck(std::uint8_t ack) {
  pendingAckByte_ = ack;
  StartDrainTimer();
}

void TransmitQueue::AnswerNow() {
  if (pendingAckByte_ == 0) return;
  SendPendingAck();
  // A frame that waits for its answer needs no tick for that; queued
  // frames still start at the next one.
  if (inFlight_.active) return PaceFrameInFlight();
  if (!IsEmpty()) return;
  RestWhenIdle();
}

void TransmitQueue::NoteLinkReply(std::uint8_t reply) {
  lastLinkReply_ = reply;
  if (AwaitingAnswer()) StartDrainTimer();
}

void TransmitQueue::AbandonForNewPort() {
  EmptyQueue();
  txAbort_ = true;
  pendingAckByte_ = 0;
}

void TransmitQueue::ResetForLink() {
  EmptyQueue();
  pendingAckByte_ = 0;
  txAbort_ = true;
  StopDrainTimer();
}

void TransmitQueue::WriteFlush(const std::uint8_t* bytes, int count) {
  if (FrameBeingWritten()) return;
  link_.serial.SerialWrite(bytes, count);
}

void TransmitQueue::SendPendingAck() {
  if (pendingAckByte_ == 0 || FrameBeingWritten()) return;
  const std::uint8_t b = pendingAckByte_;
  const int taken = link_.serial.WriteSome(&b, 1);
  // A port that takes nothing now may take it a tick later; a port that
  // fails even after its reopens loses the byte, as a failed write does.
  if (taken == 0) return;
  link_.DebugRecord(PbxLink::kDebugToPbx, &b, 1);
  if (b == kNak) ++link_.counters.rejectionsSent;
  pendingAckByte_ = 0;
}

void TransmitQueue::DrainPbxQueue() {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  SendPendingAck();
  if (inFlight_.active && !CheckFrame()) return PaceFrameInFlight();
  while (!inFlight_.active && !IsEmpty()) {
    SendPendingAck();
    BeginFrame();
  }
  if (inFlight_.active) return PaceFrameInFlight();
  // Nothing left to send and nothing to wait for: the timer rests until
  // the next enqueue or received frame.
  RestWhenIdle();
}

void TransmitQueue::BeginFrame() {
  InFlight f;
  {
    std::lock_guard lock(mu_);
    if (txHead_ == txTail_) return;
    f.tail = txTail_;
    f.length = static_cast<std::uint16_t>(txRing[f.tail] | (txRing[(f.tail + 1) % kRingSize] << 8));
    for (std::uint16_t i = 0; i < f.length; ++i) sending_[i] = txRing[(f.tail + 2 + i) % kRingSize];
    f.tag = tags_[tagHead_];
  }
  f.timeoutMs = kFirstTimeoutMs / 2;
  f.active = true;
  inFlight_ = f;
  txAbort_ = false;
  lastLinkReply_ = 0;
  BuildWireFrame();
  link_.screen.SetLamp(Lamp::kTx, true);
  StartAttempt();
}

void TransmitQueue::BuildWireFrame() {
  const std::uint16_t length = inFlight_.length;
  std::size_t n = 0;
  wire_[n++] = kStartByte;
  wire_[n++] = static_cast<std::uint8_t>(length & 0xFF);
  wire_[n++] = static_cast<std::uint8_t>(length >> 8);
  for (std::uint16_t i = 0; i < length; ++i) wire_[n++] = sending_[i];
  const std::uint16_t fcs = Crc16X25(wire_ + 1, n - 1);
  wire_[n++] = static_cast<std::uint8_t>(fcs & 0xFF);
  wire_[n++] = static_cast<std::uint8_t>(fcs >> 8);
  wireLength_ = n;
}

void TransmitQueue::StartAttempt() {
  ++inFlight_.attempt;
  ++(inFlight_.attempt == 1 ? link_.counters.framesSent : link_.counters.retransmissions);
  inFlight_.timeoutMs *= 2;
  link_.DebugRecord(PbxLink::kDebugToPbx, sending_, inFlight_.length);
  SendPendingAck();
  if (txAbort_) {
    FrameFailed();
    return;
  }
  inFlight_.writing = true;
  inFlight_.written = 0;
  inFlight_.lastProgress = link_.loop.TickCount();
  ContinueWrite();
}

void TransmitQueue::ContinueWrite() {
  const platform::Tick now = link_.loop.TickCount();
  const int taken = link_.serial.WriteSome(wire_ + inFlight_.written, static_cast<int>(wireLength_ - inFlight_.written));
  // A write that failed even through its reopens leaves the frame to its
  // time-out, as a frame the PBX never saw.
  if (taken < 0) {
    inFlight_.writing = false;
    inFlight_.sentAt = now;
    return;
  }
  if (taken > 0) {
    inFlight_.written += static_cast<std::size_t>(taken);
    inFlight_.lastProgress = now;
  }
  if (inFlight_.written < wireLength_) {
    link_.serial.WhenWritable([this] { DrainPbxQueue(); });
    return;
  }
  inFlight_.writing = false;
  inFlight_.sentAt = now;
  // An answer read before the frame was all out cannot be this frame's.
  lastLinkReply_ = 0;
}

bool TransmitQueue::CheckFrame() {
  // The older build leaves reading the PBX to the port's read watch (or the
  // read poll of a port without one, which sees it up to 10 ms later).
  if (link_.profile.drainPollsReceive) link_.rx.PollPbxReceive();
  if (!inFlight_.active) return true;  // a reset read in that poll took it
  if (txAbort_) {
    FrameFailed();
    return true;
  }
  if (inFlight_.writing) {
    ContinueWrite();
    if (inFlight_.writing) {
      // The port has taken nothing for the attempt's whole time-out: a
      // failed write. The fresh port and the next attempt start it again.
      if (!LimitPassed(link_.loop.TickCount(), inFlight_.lastProgress, inFlight_.timeoutMs)) return false;
      inFlight_.writing = false;
      return AttemptTimedOut();
    }
  }
  SendPendingAck();
  // An answer already read counts, even if this step comes late.
  if (lastLinkReply_ == kAck) {
    FrameAcknowledged();
    return true;
  }
  if (lastLinkReply_ == kNak) {
    // A rejection does not shorten the wait: the frame goes again only
    // after the time-out and a fresh port.
    const std::uint8_t b = kNak;
    link_.DebugRecord(PbxLink::kDebugFromPbx, &b, 1);
    ++link_.counters.rejectionsReceived;
    lastLinkReply_ = 0;
  }
  if (!LimitPassed(link_.loop.TickCount(), inFlight_.sentAt, inFlight_.timeoutMs)) return false;
  return AttemptTimedOut();
}

bool TransmitQueue::AttemptTimedOut() {
  link_.serial.ReopenSerialPort();
  if (!inFlight_.active) return true;
  if (inFlight_.attempt < kAttempts) {
    StartAttempt();
    return !inFlight_.active;
  }
  const std::uint8_t b = kGivenUp;
  link_.DebugRecord(PbxLink::kDebugFromPbx, &b, 1);
  FrameFailed();
  return true;
}

void TransmitQueue::FrameAcknowledged() {
  const std::uint8_t b = kAck;
  link_.DebugRecord(PbxLink::kDebugFromPbx, &b, 1);
  {
    std::lock_guard lock(mu_);
    txTail_ = (inFlight_.tail + 2 + inFlight_.length) % kRingSize;
    tagHead_ = (tagHead_ + 1) % kMaxFrames;
    --tagCount_;
  }
  inFlight_.active = false;
  if (inFlight_.tag.write != 0) link_.events.TableWriteAcknowledged(inFlight_.tag.write);
  if (IsApplicationSource(inFlight_.tag.source)) link_.events.TransmitShareFreed();
}

void TransmitQueue::FrameFailed() {
  // The reset empties the ring, and with it ends the frame in flight as a
  // frame given up (EmptyQueue).
  link_.rx.ResetPbxLink();
}

}  // namespace vorn
