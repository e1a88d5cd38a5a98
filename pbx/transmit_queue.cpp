#include "pbx/transmit_queue.h"

#include <algorithm>

#include "pbx/crc16.h"
#include "pbx/pbx_link.h"

namespace vorn {

using platform::LimitPassed;
using platform::TicksSince;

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
  roomMade_.notify_all();
}

void TransmitQueue::StopWaiters() {
  {
    std::lock_guard lock(mu_);
    stopWaiters_ = true;
  }
  roomMade_.notify_all();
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
      std::unique_lock lock(mu_);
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
      if (!onLoop) {
        // The worker thread cannot drain (the port and the message loop
        // belong to the GUI thread): it waits until the drain makes room.
        if (stopWaiters_) return 0;
        roomMade_.wait(lock, [&] { return stopWaiters_ || kRingCapacity - UsedLocked() >= need; });
        continue;
      }
    }
    // Ring full on the GUI thread. Inside a drain (a handler pumped by its
    // acknowledgement wait) the frame being sent cannot be acknowledged
    // until we return, and inside a receive parse the drain could not read
    // the acknowledgements it waits for, since polls never nest. Either way
    // a drain started here would stall the link for its full retransmission
    // schedule and then throw the whole queue away; refusing this one frame
    // is the lesser loss.
    if (drainRunning || link_.rx.parsing()) return 0;
    DrainPbxQueue();
    if (!IsEmpty()) link_.loop.PumpOne(kPollEveryMs);
  }

  if (onLoop)
    StartDrainTimer();
  else
    link_.loop.Post([this] { StartDrainTimer(); });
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
  // A drain in progress sends what is queued and the pending acknowledgement
  // itself and restarts the timer on its way out if work is left; a timer
  // firing meanwhile would only wake the thread for nothing.
  if (drainTimer != 0 || drainRunning) return;
  drainTimer = link_.loop.SetTimer(1, [this] { OnDrainTimer(); });
}

void TransmitQueue::StopDrainTimer() {
  if (drainTimer == 0) return;
  link_.loop.KillTimer(drainTimer);
  drainTimer = 0;
}

void TransmitQueue::OnDrainTimer() {
  if (drainRunning || link_.rx.parsing()) return;
  if (IsEmpty() && pendingAckByte == 0) {
    StopDrainTimer();
    return;
  }
  DrainPbxQueue();
}

void TransmitQueue::SendPendingAck() {
  if (pendingAckByte == 0) return;
  const std::uint8_t b = pendingAckByte;
  link_.serial.SerialWrite(&b, 1);
  link_.DebugRecord(PbxLink::kDebugToPbx, &b, 1);
  pendingAckByte = 0;
}

void TransmitQueue::DrainPbxQueue() {
  const bool outer = !drainRunning;
  drainRunning = true;
  // The timer has nothing to add while this drain runs.
  if (outer) StopDrainTimer();
  link_.screen.SetLamp(Lamp::kTx, true);
  SendPendingAck();
  while (!IsEmpty()) {
    SendPendingAck();
    if (SendOneFrame() == 0) {
      link_.mirror.reinitRequired = true;
      link_.rx.ResetPbxLink();
      link_.events.CancelPendingReplies();
      break;
    }
  }
  link_.screen.SetLamp(Lamp::kTx, false);
  if (!outer) return;
  drainRunning = false;
  if (!IsEmpty() || pendingAckByte != 0) StartDrainTimer();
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
  }
  crc = static_cast<std::uint16_t>(crc ^ 0xFFFF);
  const std::uint8_t fcs[2] = {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
  port.SerialWrite(&fcs[0], 1);
  port.SerialWrite(&fcs[1], 1);
}

bool TransmitQueue::ExitDeadlinePassed() const {
  return exitDeadlineSet_ && static_cast<std::int32_t>(link_.loop.TickCount() - exitDeadline_) > 0;
}

void TransmitQueue::SetExitDeadline(platform::Tick deadline) {
  exitDeadlineSet_ = true;
  exitDeadline_ = deadline;
}

void TransmitQueue::ClearExitDeadline() { exitDeadlineSet_ = false; }

int TransmitQueue::SendOneFrame() {
  std::uint16_t length;
  std::size_t tail;
  {
    std::lock_guard lock(mu_);
    if (txHead_ == txTail_) return 1;
    tail = txTail_;
    length = static_cast<std::uint16_t>(txRing[tail] | (txRing[(tail + 1) % kRingSize] << 8));
    for (std::uint16_t i = 0; i < length; ++i) sending_[i] = txRing[(tail + 2 + i) % kRingSize];
  }
  txAbort = false;
  lastLinkReply = 0;

  // sending_[0] is the sequence byte; a table write is [0x03, 0x09, code, ...].
  const bool tableWrite = length >= 4 && sending_[1] == 0x03 && sending_[2] == 0x09;
  const std::uint8_t tableCode = tableWrite ? sending_[3] : 0;

  platform::EventLoop& loop = link_.loop;
  std::uint32_t timeout = kFirstTimeoutMs / 2;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    timeout *= 2;
    link_.DebugRecord(PbxLink::kDebugToPbx, sending_, length);
    SendPendingAck();
    if (txAbort) return 0;
    WriteFrame(length);
    const platform::Tick sent = loop.TickCount();
    bool acknowledged = false;
    while (!LimitPassed(loop.TickCount(), sent, timeout)) {
      link_.rx.PollPbxReceive();
      const std::uint32_t gone = TicksSince(loop.TickCount(), sent);
      const std::uint32_t left = gone > timeout ? 1 : timeout - gone + 1;
      loop.PumpOne(std::min(left, kPollEveryMs));
      if (txAbort || ExitDeadlinePassed()) return 0;
      SendPendingAck();
      if (lastLinkReply == kAck) {
        acknowledged = true;
        break;
      }
      if (lastLinkReply == kNak) {
        // A rejection does not shorten the wait: the frame goes again only
        // after the time-out and a fresh port.
        const std::uint8_t b = kNak;
        link_.DebugRecord(PbxLink::kDebugFromPbx, &b, 1);
        lastLinkReply = 0;
      }
    }
    if (acknowledged) {
      const std::uint8_t b = kAck;
      link_.DebugRecord(PbxLink::kDebugFromPbx, &b, 1);
      {
        std::lock_guard lock(mu_);
        txTail_ = (tail + 2 + length) % kRingSize;
      }
      roomMade_.notify_all();
      if (tableWrite) link_.events.HandOverReplyId(tableCode);
      return 1;
    }
    link_.serial.ReopenSerialPort();
  }
  const std::uint8_t b = kGivenUp;
  link_.DebugRecord(PbxLink::kDebugFromPbx, &b, 1);
  return 0;
}

}  // namespace vorn
