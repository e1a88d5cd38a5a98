#include "pbx/transmit_queue.h"

#include <algorithm>

#include "pbx/crc16.h"
#include "pbx/pbx_link.h"

namespace vorn {

using platform::LimitPassed;

namespace {
constexpr std::uint8_t kStartByte = 0x7E;
constexpr std::uint8_t kGivenUp = 0xFD;
}  // namespace

TransmitQueue::TransmitQueue(PbxLink& link) : link_(link) {}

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

std::uint8_t TransmitQueue::txSequence() const {
  std::lock_guard lock(mu_);
  return txSequence_;
}

void TransmitQueue::EmptyQueue() {
  {
    std::lock_guard lock(mu_);
    txHead_ = 0;
    txTail_ = 0;
  }
  if (inFlight_.active) {
    // Reached from a link reset while the frame waited for its answer: it
    // is lost with the rest, so it ends as a frame given up does.
    inFlight_.active = false;
    link_.screen.SetLamp(Lamp::kTx, false);
    link_.mirror.reinitRequired = true;
    link_.events.CancelPendingReplies();
  }
}

void TransmitQueue::StopWaiters() {
  std::lock_guard lock(mu_);
  stopWaiters_ = true;
}

int TransmitQueue::EnqueuePbxFrame(const std::uint8_t* data, std::size_t len) { return Enqueue(nullptr, 0, data, len); }

int TransmitQueue::Enqueue(const std::uint8_t* prefix, std::size_t prefixLen, const std::uint8_t* body,
                           std::size_t bodyLen) {
  const std::size_t len = prefixLen + bodyLen;
  const std::size_t need = len + kFrameOverhead;
  if (need > kRingCapacity) return 0;  // would wait for room forever
  const bool onLoop = link_.OnLoopThread();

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
        break;
      }
      if (stopWaiters_) return 0;
    }
    if (onLoop) {
      ++refusedFull_;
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
  const std::uint8_t f[] = {0x01, key};
  return Enqueue(f, sizeof f, nullptr, 0);
}

int TransmitQueue::SendPbxKey2(std::uint8_t key) {
  const std::uint8_t f[] = {0x02, key};
  return Enqueue(f, sizeof f, nullptr, 0);
}

int TransmitQueue::SendPbxCommand(const std::uint8_t* data, std::size_t len) {
  if (len > kMaxCommandData) return 0;
  const std::uint8_t f[] = {0x03};
  return Enqueue(f, sizeof f, data, len);
}

int TransmitQueue::SendPbxCommandAs(std::uint8_t party, const std::uint8_t* data, std::size_t len) {
  if (len > kMaxCommandData) return 0;
  const std::uint8_t f[] = {0x04, party, link_.mirror.ownExtension};
  return Enqueue(f, sizeof f, data, len);
}

int TransmitQueue::SendPbxKeysFor(std::uint8_t party, std::size_t n, const std::uint8_t* keys) {
  if (n >= 10) return 0;
  const std::uint8_t f[] = {0x05, party, static_cast<std::uint8_t>(n)};
  return Enqueue(f, sizeof f, keys, n);
}

int TransmitQueue::SendPbxDebugPair(std::uint16_t a, std::uint16_t b) {
  const std::uint8_t f[] = {0x06, static_cast<std::uint8_t>(a & 0xFF), static_cast<std::uint8_t>(a >> 8),
                            static_cast<std::uint8_t>(b & 0xFF), static_cast<std::uint8_t>(b >> 8)};
  return Enqueue(f, sizeof f, nullptr, 0);
}

int TransmitQueue::SendPbxFeature(std::uint8_t x, std::uint8_t party) {
  const std::uint8_t f[] = {0x03, 0x1F, party, x};
  return Enqueue(f, sizeof f, nullptr, 0);
}

int TransmitQueue::SendPbxFeatureDigit(std::uint8_t x, std::uint8_t party) {
  return SendPbxFeature(x == 0 ? 10 : x, party);
}

void TransmitQueue::StartDrainTimer() {
  if (drainTimer != 0) return;
  drainTimer = link_.loop.SetTimer(1, [this] { OnDrainTimer(); });
}

void TransmitQueue::StopDrainTimer() {
  if (drainTimer == 0) return;
  link_.loop.KillTimer(drainTimer);
  drainTimer = 0;
}

void TransmitQueue::OnDrainTimer() { DrainPbxQueue(); }

void TransmitQueue::SendPendingAck() {
  if (pendingAckByte == 0) return;
  const std::uint8_t b = pendingAckByte;
  link_.serial.SerialWrite(&b, 1);
  link_.DebugRecord(PbxLink::kDebugToPbx, &b, 1);
  pendingAckByte = 0;
}

void TransmitQueue::DrainPbxQueue() {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  SendPendingAck();
  if (inFlight_.active && !CheckFrame()) return;
  while (!inFlight_.active && !IsEmpty()) {
    SendPendingAck();
    BeginFrame();
  }
  if (inFlight_.active) return;
  link_.screen.SetLamp(Lamp::kTx, false);
  // Nothing left to send and nothing to wait for: the timer rests until
  // the next enqueue or received frame.
  if (IsEmpty() && pendingAckByte == 0) StopDrainTimer();
}

void TransmitQueue::BeginFrame() {
  InFlight f;
  {
    std::lock_guard lock(mu_);
    if (txHead_ == txTail_) return;
    f.tail = txTail_;
    f.length = static_cast<std::uint16_t>(txRing[f.tail] | (txRing[(f.tail + 1) % kRingSize] << 8));
    for (std::uint16_t i = 0; i < f.length; ++i) sending_[i] = txRing[(f.tail + 2 + i) % kRingSize];
  }
  // sending_[0] is the sequence byte; a table write is [0x03, 0x09, code, ...].
  f.tableWrite = f.length >= 4 && sending_[1] == 0x03 && sending_[2] == 0x09;
  f.tableCode = f.tableWrite ? sending_[3] : 0;
  f.timeoutMs = kFirstTimeoutMs / 2;
  f.active = true;
  inFlight_ = f;
  txAbort = false;
  lastLinkReply = 0;
  link_.screen.SetLamp(Lamp::kTx, true);
  StartAttempt();
}

void TransmitQueue::StartAttempt() {
  ++inFlight_.attempt;
  inFlight_.timeoutMs *= 2;
  link_.DebugRecord(PbxLink::kDebugToPbx, sending_, inFlight_.length);
  SendPendingAck();
  if (txAbort) {
    FrameFailed();
    return;
  }
  WriteFrame(inFlight_.length);
  // The writing polls the PBX, and what it read may have reset the link.
  if (!inFlight_.active) return;
  if (txAbort) {
    FrameFailed();
    return;
  }
  inFlight_.sentAt = link_.loop.TickCount();
}

bool TransmitQueue::CheckFrame() {
  link_.rx.PollPbxReceive();
  if (!inFlight_.active) return true;  // a reset read in that poll took it
  if (txAbort) {
    FrameFailed();
    return true;
  }
  SendPendingAck();
  // An answer already read counts, even if this step comes late.
  if (lastLinkReply == kAck) {
    FrameAcknowledged();
    return true;
  }
  if (lastLinkReply == kNak) {
    // A rejection does not shorten the wait: the frame goes again only
    // after the time-out and a fresh port.
    const std::uint8_t b = kNak;
    link_.DebugRecord(PbxLink::kDebugFromPbx, &b, 1);
    lastLinkReply = 0;
  }
  if (!LimitPassed(link_.loop.TickCount(), inFlight_.sentAt, inFlight_.timeoutMs)) return false;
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
  }
  inFlight_.active = false;
  if (inFlight_.tableWrite) link_.events.HandOverReplyId(inFlight_.tableCode);
}

void TransmitQueue::FrameFailed() {
  // The reset empties the ring, and with it ends the frame in flight as a
  // frame given up (EmptyQueue).
  link_.rx.ResetPbxLink();
}

void TransmitQueue::WriteFrame(std::uint16_t length) {
  SerialPort& port = link_.serial;
  ReceivePath& rx = link_.rx;
  auto pollIfDue = [&] {
    if (LimitPassed(link_.loop.TickCount(), rx.lastPollTime, kPollEveryMs)) rx.PollPbxReceive();
  };
  const std::uint8_t start = kStartByte;
  port.SerialWrite(&start, 1);
  const std::uint8_t lengthBytes[2] = {static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : lengthBytes) {
    crc = Crc16Step(crc, b);
    port.SerialWrite(&b, 1);
    pollIfDue();
  }
  for (std::uint16_t i = 0; i < length; ++i) {
    const std::uint8_t b = sending_[i];
    crc = Crc16Step(crc, b);
    port.SerialWrite(&b, 1);
    pollIfDue();
    // The rest of a frame the link has given up on is not worth sending.
    if (!inFlight_.active || txAbort) return;
  }
  crc = static_cast<std::uint16_t>(crc ^ 0xFFFF);
  const std::uint8_t fcs[2] = {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
  port.SerialWrite(&fcs[0], 1);
  port.SerialWrite(&fcs[1], 1);
}

}  // namespace vorn
