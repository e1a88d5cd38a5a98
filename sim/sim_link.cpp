#include "sim/sim_link.h"

#include <cstring>

namespace vorn::sim {

namespace {

constexpr std::uint8_t kStart = link::kPbxStart;
constexpr std::uint8_t kAck = link::kAck;
constexpr std::uint8_t kNak = link::kNak;

}  // namespace

SimLink::SimLink(ByteSink& out, Tick now, SimLinkTiming timing) : out_(out), timing_(timing) {
  rxLastByte_ = now;
  // Starting the idle clock here puts the first keepalive a full period after construction.
  lastFrameAt_ = now;
  sentAt_ = now;
  // The limit includes the first transmission: 1 means no repeats, 3 means the frame and two
  // repeats.
  if (timing_.maxTries < 1) timing_.maxTries = 1;
}

// ---------------------------------------------------------------- receive

void SimLink::Feed(const std::uint8_t* bytes, std::size_t n, Tick now) {
  // All bytes are taken before Pump runs. An acknowledgement in the block frees the line, and the
  // next queued frame then starts from Pump, not from within the byte loop.
  for (std::size_t i = 0; i < n; ++i) FeedByte(bytes[i], now);
  FlushRun();
  Pump(now);
}

void SimLink::FeedByte(std::uint8_t c, Tick now) {
  if (silent_) {
    // Unplugged: the bytes fall on the floor, but they are still read.
    ++stats_.rxDiscarded;
    CountRun(Run::kDiscarded, now);
    return;
  }
  // Tested before the byte is used, so after a long gap the old partial frame is dropped and this
  // byte is read as the first of something new. Poll makes the same test for a line that stays
  // quiet.
  if (rxState_ != RxState::kIdle && now - rxLastByte_ > kRxStallMs) RxTimeout(now);
  rxLastByte_ = now;

  switch (rxState_) {
    case RxState::kIdle:
      if (c == kStart) {
        rxState_ = RxState::kLengthLow;
        // The check sum starts behind the start byte and runs over length, body and both FCS
        // bytes. An intact frame then leaves the fixed value kFcsGood, so the received FCS need
        // not be compared by itself.
        rxCrc_ = kFcsInit;
        rxCount_ = 0;
        rxFrameBytes_ = 1;
      } else if (c == kAck) {
        OnAckByte(now);
      } else if (c == kNak) {
        OnNakByte(now);
      } else {
        ++stats_.rxGarbage;
        CountRun(Run::kGarbage, now);
      }
      return;
    case RxState::kLengthLow:
      ++rxFrameBytes_;
      rxCrc_ = FcsUpdate(rxCrc_, c);
      rxLength_ = c;
      rxState_ = RxState::kLengthHigh;
      return;
    case RxState::kLengthHigh:
      ++rxFrameBytes_;
      rxCrc_ = FcsUpdate(rxCrc_, c);
      // Low byte first: 0x2C then 0x01 gives 300.
      rxLength_ = static_cast<std::uint16_t>(rxLength_ | (c << 8));
      // L counts the sequence byte, so 0 is no frame; anything above the
      // longest frame the server can queue is a broken header. Either way
      // the bytes that follow are skipped up to the next start byte.
      if (rxLength_ == 0 || rxLength_ > kMaxServerLength) {
        rxState_ = RxState::kIdle;
        ++stats_.rxBadLength;
        Emit(JsonLine(now, "rx", "bad-length").Num("len", rxLength_));
        SendAckByte(kNak, now);
      } else {
        rxState_ = RxState::kBody;
      }
      return;
    case RxState::kBody:
      ++rxFrameBytes_;
      rxCrc_ = FcsUpdate(rxCrc_, c);
      // The length check in the previous state is the only bound on this index, so rxBody_ must
      // hold at least kMaxServerLength bytes.
      rxBody_[rxCount_++] = c;
      if (rxCount_ == rxLength_) rxState_ = RxState::kFcsLow;
      return;
    case RxState::kFcsLow:
      ++rxFrameBytes_;
      rxCrc_ = FcsUpdate(rxCrc_, c);
      rxFcs_[0] = c;
      rxState_ = RxState::kFcsHigh;
      return;
    case RxState::kFcsHigh:
      rxCrc_ = FcsUpdate(rxCrc_, c);
      rxFcs_[1] = c;
      // Back to idle before the frame is handled, so the receiver is never called with reception
      // half done.
      rxState_ = RxState::kIdle;
      FrameComplete(now);
      return;
  }
}

void SimLink::RxTimeout(Tick now) {
  ++stats_.rxTimeouts;
  Emit(JsonLine(now, "rx", "timeout").Num("got", static_cast<long long>(rxFrameBytes_)));
  rxState_ = RxState::kIdle;
}

void SimLink::FrameComplete(Tick now) {
  const std::uint8_t seq = rxBody_[0];
  const std::uint8_t* data = rxBody_.data() + 1;
  // The length includes the sequence byte and is at least 1 here, so `n` may be 0 but cannot wrap.
  const std::size_t n = rxLength_ - 1u;
  // Checked ahead of the reject count, so a damaged frame does not use up one of the rejections
  // asked for.
  if (rxCrc_ != kFcsGood) {
    ++stats_.rxBadFcs;
    Emit(JsonLine(now, "rx", "bad-fcs").Num("seq", seq).Hex("data", data, n).Hex("fcs", rxFcs_.data(), 2));
    SendAckByte(kNak, now);
    return;
  }
  if (rejectCount_ > 0) {
    --rejectCount_;
    ++stats_.rxRejected;
    Emit(JsonLine(now, "rx", "rejected").Num("seq", seq).Hex("data", data, n));
    SendAckByte(kNak, now);
    return;
  }
  ++stats_.rxFrames;
  Emit(JsonLine(now, "rx", "frame").Num("seq", seq).Hex("data", data, n));
  // The acknowledgement goes out before anything the message makes us send.
  SendAckByte(kAck, now);
  // Runs also when acknowledgements are switched off, and repeated sequence numbers are not
  // filtered here. `data` points into rxBody_, which the next frame overwrites, so the receiver
  // must copy whatever it wants to keep.
  if (receiver_ != nullptr) receiver_->OnServerFrame(seq, data, n, now);
}

void SimLink::OnAckByte(Tick now) {
  ++stats_.acksReceived;
  // While a frame is stalled the server cannot have seen its end, so an acknowledgement at that
  // point belongs to something else and counts as stray.
  if (inFlight_ && !stallActive_) {
    inFlight_ = false;
    // A repeat already asked for by a NAK is dropped once the frame is acknowledged.
    resendNow_ = false;
    ++stats_.txAcked;
    Emit(JsonLine(now, "rx", "ack").Num("type", wire_[4]).Num("tries", tries_));
    return;
  }
  ++stats_.strayAcks;
  CountRun(Run::kStrayAck, now);
}

void SimLink::OnNakByte(Tick now) {
  ++stats_.naksReceived;
  CountRun(Run::kNak, now);
  // The server's link probe is a burst of a thousand of these; only the first
  // one after a transmission sends the frame again.
  if (inFlight_ && !stallActive_ && !resendNow_ && now - sentAt_ >= timing_.nakHoldoffMs) {
    // Only marks the frame. Pump does the repeat, which also keeps the limit on tries in one
    // place.
    resendNow_ = true;
    resendWhy_ = "nak";
  }
}

void SimLink::SendAckByte(std::uint8_t b, Tick now) {
  if (noAck_) return;
  // Just positive acknowledgements are delayed; a NAK goes out at once. When the list is full, the
  // acknowledgement is sent without delay instead of being lost. A delayed one is counted in
  // acksSent when it leaves, not here.
  if (ackDelayMs_ != 0 && b == kAck && delayedCount_ < delayed_.size()) {
    delayed_[delayedCount_++] = {b, now + ackDelayMs_};
    Emit(JsonLine(now, "tx", "ack").Num("delayMs", ackDelayMs_));
    return;
  }
  if (b == kAck)
    ++stats_.acksSent;
  else
    ++stats_.naksSent;
  const char* ev = b == kAck ? "ack" : "nak";
  if (stallActive_) {
    // Never inside our own frame: it waits for the rest of the stalled one.
    if (ackBacklogCount_ < ackBacklog_.size()) ackBacklog_[ackBacklogCount_++] = b;
    Emit(JsonLine(now, "tx", ev).Bool("deferred", true));
    return;
  }
  Emit(JsonLine(now, "tx", ev));
  Out(&b, 1);
}

// ---------------------------------------------------------------- transmit

bool SimLink::Queue(const std::uint8_t* payload, std::size_t n, Tick now) {
  // The header is fixed when the message is queued, so a later change of the header byte does not
  // touch messages already waiting.
  return QueueAs(CurrentHeader(), payload, n, now);
}

bool SimLink::QueueAs(std::uint8_t header, const std::uint8_t* payload, std::size_t n, Tick now) {
  if (n == 0 || n > kMaxPayload) return false;
  if (queueCount_ == queue_.size()) {
    ++stats_.txQueueFull;
    Emit(JsonLine(now, "tx", "queue-full").Num("hdr", header).Hex("data", payload, n));
    return false;
  }
  // Ring buffer: the free slot lies queueCount_ places behind the head, modulo the size. With 8
  // slots, head 6 and 3 waiting, it is slot 1.
  OutMessage& m = queue_[(queueHead_ + queueCount_) % queue_.size()];
  m.header = header;
  m.size = static_cast<std::uint16_t>(n);
  std::memcpy(m.payload.data(), payload, n);
  ++queueCount_;
  Pump(now);
  // True means accepted, not delivered. In silent mode Pump does nothing, and messages pile up
  // here until the line is back.
  return true;
}

bool SimLink::SendRaw(const std::uint8_t* bytes, std::size_t n, Tick now) {
  if (silent_ || stallActive_) return false;
  Emit(JsonLine(now, "tx", "raw").Hex("data", bytes, n));
  Out(bytes, n);
  return true;
}

void SimLink::SendDueAcks(Tick now) {
  if (noAck_) return;
  std::size_t sent = 0;
  // The signed difference stays right when a 32-bit tick count wraps: with due 5 and now
  // 0xFFFFFFFE it is -7, so not yet due. The loop stops at the first entry that must wait, which
  // keeps the acknowledgements in order.
  while (sent < delayedCount_ && static_cast<std::int32_t>(now - delayed_[sent].due) >= 0) {
    const std::uint8_t b = delayed_[sent].byte;
    ++stats_.acksSent;
    Emit(JsonLine(now, "tx", "ack").Bool("delayed", true));
    Out(&b, 1);
    ++sent;
  }
  // Moves the remaining entries to the front. The target lies before the source, so a forward copy
  // is correct although the ranges overlap.
  std::copy(delayed_.begin() + static_cast<std::ptrdiff_t>(sent), delayed_.begin() + static_cast<std::ptrdiff_t>(delayedCount_),
            delayed_.begin());
  delayedCount_ -= sent;
}

void SimLink::Poll(Tick now) {
  if (!stallActive_) SendDueAcks(now);
  if (rxState_ != RxState::kIdle && now - rxLastByte_ > kRxStallMs) RxTimeout(now);
  FlushRun();
  Pump(now);
}

void SimLink::Pump(Tick now) {
  // GiveUp calls the receiver, which may queue a message and so come back here. The flag turns
  // that inner call away, and the outer one finds the new message in the queue further down.
  if (pumping_ || silent_) return;
  pumping_ = true;
  if (stallActive_ && now - stallStart_ >= stallMs_) FinishStall(now);
  if (!stallActive_) {
    if (inFlight_ && (resendNow_ || now - sentAt_ >= timing_.ackTimeoutMs)) {
      const char* why = resendNow_ ? resendWhy_ : "timeout";
      resendNow_ = false;
      // With maxTries 3 the frame goes out three times, and the next time-out or NAK gives it up.
      // The line is then free, and the next message can start in this same call.
      if (tries_ >= timing_.maxTries)
        GiveUp(now);
      else
        Transmit(now, why);
    }
    if (!inFlight_ && !stallActive_) {
      // Sent only between frames and not waited for, so a queued message may follow directly
      // behind it.
      if (overlongLength_ != 0) EmitOverlong(now);
      if (queueCount_ > 0) {
        const OutMessage& m = queue_[queueHead_];
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueCount_;
        // `m` refers to a slot that already counts as free. That works because StartFrame copies
        // the payload before anything else can be queued over it.
        StartFrame(m.header, m.payload.data(), m.size, now);
      } else if (timing_.keepaliveMs != 0 && now - lastFrameAt_ >= timing_.keepaliveMs) {
        // A real PBX is never quiet for long; the server takes a second of
        // silence for a lost link.
        std::array<std::uint8_t, 1 + kKeepaliveDataSize> keepalive{};
        keepalive[0] = kKeepaliveType;
        ++stats_.keepalives;
        // Goes out like any other frame, so it too is repeated until acknowledged or given up.
        // Each transmission restarts the idle period, so a busy line sends none of these.
        StartFrame(CurrentHeader(), keepalive.data(), keepalive.size(), now);
      }
    }
  }
  pumping_ = false;
}

void SimLink::StartFrame(std::uint8_t header, const std::uint8_t* payload, std::size_t n, Tick now) {
  wire_[0] = kStart;
  wire_[1] = header;
  wire_[2] = static_cast<std::uint8_t>(n & 0xFF);
  wire_[3] = static_cast<std::uint8_t>(n >> 8);
  std::memcpy(wire_.data() + 4, payload, n);
  // The FCS covers header, length and payload but not the start byte, hence offset 1 and n + 3
  // bytes. For n = 300 the length bytes are 2C 01, the FCS sits at 304 and 305, and the frame has
  // 306 bytes.
  const std::uint16_t fcs = Fcs16(wire_.data() + 1, n + 3);
  wire_[4 + n] = static_cast<std::uint8_t>(fcs & 0xFF);
  wire_[5 + n] = static_cast<std::uint8_t>(fcs >> 8);
  wireSize_ = n + 6;
  inFlight_ = true;
  resendNow_ = false;
  tries_ = 0;
  Transmit(now, nullptr);
}

void SimLink::Transmit(Tick now, const char* why) {
  ++tries_;
  if (why == nullptr)
    ++stats_.txFrames;
  else
    ++stats_.txRetries;
  // Faults are applied to this copy. wire_ stays intact, so a repeat is correct again unless
  // corruptCount_ still asks for more; repeats use up that count as well.
  std::memcpy(sent_.data(), wire_.data(), wireSize_);
  JsonLine entry(now, "tx", "frame");
  entry.Num("hdr", wire_[1]).Hex("data", wire_.data() + 4, wireSize_ - 6).Num("try", tries_);
  if (why != nullptr) entry.Str("why", why);
  if (corruptCount_ > 0) {
    --corruptCount_;
    sent_[wireSize_ - 2] ^= 0x01;
    entry.Bool("badFcs", true);
  }
  // Two clocks: lastFrameAt_ times the idle frames, sentAt_ times the acknowledgement and the NAK
  // hold-off.
  lastFrameAt_ = now;
  sentAt_ = now;
  if (stallArmed_) {
    stallArmed_ = false;
    // At least one byte goes out now and at least one is left for later. A 16-byte frame stops
    // after 8 by default, and after 15 if 500 was asked for.
    std::size_t k = stallAfter_ != 0 ? stallAfter_ : wireSize_ / 2;
    if (k < 1) k = 1;
    if (k >= wireSize_) k = wireSize_ - 1;
    stallActive_ = true;
    stallSent_ = k;
    stallStart_ = now;
    entry.Num("stallMs", stallMs_).Num("stallAfter", static_cast<long long>(k));
    Emit(entry);
    Out(sent_.data(), k);
    return;
  }
  // The line first, the record after: writing the record is no part of
  // the PBX's answer time.
  Out(sent_.data(), wireSize_);
  Emit(entry);
}

void SimLink::FinishStall(Tick now) {
  stallActive_ = false;
  const std::size_t rest = wireSize_ - stallSent_;
  Emit(JsonLine(now, "tx", "stall-end").Num("n", static_cast<long long>(rest)));
  // The rest comes from sent_, not wire_, so a spoiled FCS stays spoiled. Nothing else writes
  // sent_ during a stall, because Pump starts no transmission then.
  Out(sent_.data() + stallSent_, rest);
  // The acknowledgement time-out runs from the frame's last byte.
  sentAt_ = now;
  if (ackBacklogCount_ > 0) {
    Out(ackBacklog_.data(), ackBacklogCount_);
    ackBacklogCount_ = 0;
  }
}

void SimLink::GiveUp(Tick now) {
  ++stats_.txGivenUp;
  Emit(JsonLine(now, "tx", "give-up").Num("hdr", wire_[1]).Hex("data", wire_.data() + 4, wireSize_ - 6).Num("tries", tries_));
  // Cleared before the receiver is told, so it finds the link without a frame in flight. The
  // message itself is dropped, not put back in the queue.
  inFlight_ = false;
  if (receiver_ != nullptr) receiver_->OnLinkLost("give-up", now);
}

void SimLink::EmitOverlong(Tick now) {
  const std::uint32_t length = overlongLength_;
  overlongLength_ = 0;
  ++stats_.overlongs;
  Emit(JsonLine(now, "tx", "overlong").Num("len", length));
  const std::uint8_t head[4] = {kStart, header_, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
  Out(head, sizeof head);
  // Zeros: nothing in them that the server could take for a start or an
  // acknowledgement byte while it skips them.
  static const std::uint8_t kZeros[256] = {};
  // Exactly the announced number of bytes follows, without an FCS. 1506 makes five chunks of 256
  // and one of 226.
  for (std::uint32_t left = length; left > 0;) {
    const std::uint32_t chunk = left < sizeof kZeros ? left : static_cast<std::uint32_t>(sizeof kZeros);
    Out(kZeros, chunk);
    left -= chunk;
  }
}

Tick SimLink::NextDeadline(Tick now) const {
  Tick best = kMaxWaitMs;
  const auto until = [&](Tick due) {
    const auto d = static_cast<std::int32_t>(due - now);
    if (d <= 0)
      best = 0;
    else if (static_cast<Tick>(d) < best)
      best = static_cast<Tick>(d);
  };
  if (rxState_ != RxState::kIdle) until(rxLastByte_ + kRxStallMs + 1);
  // A held-back acknowledgement is due at its time, however quiet the line
  // (a stalled frame sends it after its rest, so the stall's end counts).
  if (delayedCount_ > 0 && !noAck_ && !stallActive_) until(delayed_[0].due);
  if (!silent_) {
    if (stallActive_)
      until(stallStart_ + stallMs_);
    else if (inFlight_)
      until(resendNow_ ? now : sentAt_ + timing_.ackTimeoutMs);
    else if (overlongLength_ != 0 || queueCount_ > 0)
      best = 0;
    else if (timing_.keepaliveMs != 0)
      until(lastFrameAt_ + timing_.keepaliveMs);
  }
  return best;
}

// ---------------------------------------------------------------- settings and faults

void SimLink::SetHeaderByte(std::uint8_t header, Tick now) {
  header_ = header;
  Emit(JsonLine(now, "ctl", "own").Num("own", header));
}

void SimLink::SetInitialized(bool on, Tick now) {
  if (initialized_ == on) return;
  initialized_ = on;
  if (on) Emit(JsonLine(now, "ctl", "initialized").Num("own", header_));
}

void SimLink::SetKeepalive(Tick ms, Tick now) {
  timing_.keepaliveMs = ms;
  Emit(JsonLine(now, "ctl", "keepalive").Num("ms", ms));
  // A shortened period may already be over, in which case the idle frame goes out at once.
  Pump(now);
}

void SimLink::SetSilent(bool on, Tick now) {
  Emit(JsonLine(now, "ctl", "silent").Bool("on", on));
  // The request is recorded even if it changes nothing, but the line is only reset on a real
  // change.
  if (on == silent_) return;
  silent_ = on;
  if (on) {
    // Pulled out: a half-received frame and a half-sent one are lost, and
    // nothing owed is sent later.
    rxState_ = RxState::kIdle;
    stallActive_ = false;
    ackBacklogCount_ = 0;
    resendNow_ = false;
    if (receiver_ != nullptr) receiver_->OnLinkLost("silent", now);
    return;
  }
  rxLastByte_ = now;
  if (inFlight_) {
    // The frame that was in flight starts over with its full number of tries, as the time spent
    // unplugged should not count against it.
    tries_ = 0;
    resendNow_ = true;
    resendWhy_ = "resume";
  }
  Pump(now);
}

void SimLink::RejectNext(std::uint32_t n, Tick now) {
  // Replaces what is left of an earlier count and does not add to it.
  rejectCount_ = n;
  Emit(JsonLine(now, "ctl", "reject").Num("n", n));
}

void SimLink::SetNoAck(bool on, Tick now) {
  noAck_ = on;
  // Acknowledgements still held back are not sent either: a late one would
  // answer whatever frame the server has in flight by then.
  if (on) delayedCount_ = 0;
  Emit(JsonLine(now, "ctl", "noack").Bool("on", on));
}

void SimLink::SetAckDelay(Tick ms, Tick now) {
  // Applies to later acknowledgements; those already held keep the due time they were given.
  ackDelayMs_ = ms;
  Emit(JsonLine(now, "ctl", "ack-delay").Num("ms", ms));
}

void SimLink::CorruptNextFcs(std::uint32_t n, Tick now) {
  corruptCount_ = n;
  Emit(JsonLine(now, "ctl", "corrupt-fcs").Num("n", n));
}

bool SimLink::SendOverlong(std::uint32_t length, Tick now) {
  // The upper limit is what the two length bytes can carry. As 0 can never be accepted,
  // overlongLength_ can use it for "none pending".
  if (length <= kMaxPayload || length > 0xFFFF) return false;
  overlongLength_ = length;
  Emit(JsonLine(now, "ctl", "overlong").Num("len", length));
  Pump(now);
  return true;
}

bool SimLink::StallNext(Tick ms, std::size_t after, Tick now) {
  if (ms == 0) return false;
  stallArmed_ = true;
  stallMs_ = ms;
  stallAfter_ = after;
  Emit(JsonLine(now, "ctl", "stall").Num("ms", ms).Num("after", static_cast<long long>(after)));
  return true;
}

void SimLink::ClearFaults(Tick now) {
  Emit(JsonLine(now, "ctl", "clear"));
  noAck_ = false;
  ackDelayMs_ = 0;
  // The counts and armed faults are reset before FinishStall and Pump can transmit, so the first
  // frame afterwards is already normal. The keepalive period and the header byte are settings, not
  // faults, and stay.
  rejectCount_ = 0;
  corruptCount_ = 0;
  overlongLength_ = 0;
  stallArmed_ = false;
  if (stallActive_) FinishStall(now);
  if (silent_) SetSilent(false, now);
  Pump(now);
}

// ---------------------------------------------------------------- record

void SimLink::Note(const JsonLine& line) { Emit(line); }

void SimLink::Emit(const JsonLine& line) {
  if (record_ == nullptr) return;
  // Writes a pending run first, so the record keeps the order in which things happened.
  FlushRun();
  record_->Write(line.Text());
}

void SimLink::CountRun(Run kind, Tick now) {
  // Equal single-byte events in a row become one record line. A thousand NAKs in one Feed call
  // give a single "nak" line with n 1000, stamped with the time of the first.
  if (run_ != kind) {
    FlushRun();
    run_ = kind;
    runStart_ = now;
    runCount_ = 0;
  }
  ++runCount_;
}

void SimLink::FlushRun() {
  if (run_ == Run::kNone) return;
  const Run kind = run_;
  run_ = Run::kNone;
  if (record_ == nullptr) return;
  const char* ev = kind == Run::kGarbage ? "garbage" : kind == Run::kNak ? "nak" : kind == Run::kStrayAck ? "stray-ack" : "discarded";
  record_->Write(JsonLine(runStart_, "rx", ev).Num("n", runCount_).Text());
}

}  // namespace vorn::sim
