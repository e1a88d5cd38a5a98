/*
 * A state machine that takes one byte per call: Feed first checks the pause since the last byte,
 * then FeedInState moves from header through length and payload to the FCS. The CRC, the write
 * position and the count of bytes left carry over between calls. Header, length and payload stay
 * readable after a frame until the next one overwrites them. Abandon turns the current position
 * into a skipping state.
 */
#include "pbx/frame_lexer.h"

#include "pbx/crc16.h"

namespace vorn {

using platform::LimitPassed;

FrameLexer::Step FrameLexer::Feed(std::uint8_t c, platform::Tick now) {
  Step step;
  if (state_ != kIdle && LimitPassed(now, lastByteTime_, kByteGapMs)) {
    // Read before the state is cleared: a pause that ends mere skipping is no gap, as no frame was
    // being collected.
    step.gap = InFrame();
    state_ = kIdle;
  }
  lastByteTime_ = now;
  step.event = FeedInState(c);
  return step;
}

FrameLexer::Event FrameLexer::FeedInState(std::uint8_t c) {
  switch (state_) {
    case kIdle:
      if (c == kStartByte) {
        state_ = kHeader;
        return Event::kNone;
      }
      if (c == kAckByte) return Event::kAck;
      if (c == kNakByte) return Event::kNak;
      return Event::kNoise;
    case kSkipping:
      if (c != kStartByte) return Event::kNoise;
      state_ = kHeader;
      return Event::kNone;
    case kSkippingRest:
      if (--remaining_ == 0) state_ = kIdle;
      return Event::kNoise;
    case kHeader:
      header_ = c;
      crc_ = Crc16Step(0xFFFF, c);
      write_ = 0;
      state_ = kLengthLow;
      return Event::kNone;
    case kLengthLow:
      crc_ = Crc16Step(crc_, c);
      length_ = c;
      state_ = kLengthHigh;
      return Event::kNone;
    case kLengthHigh:
      crc_ = Crc16Step(crc_, c);
      // Low byte first: 0xE1 then 0x05 gives 225 + 256 * 5 = 1505, the longest accepted.
      length_ = static_cast<std::uint16_t>(length_ + 256 * c);
      // A payload holds at least its message type, so a length of 0 is as
      // wrong as one beyond the limit. What follows such a header is the
      // body of a frame we cannot delimit.
      if (length_ > kMaxLength || length_ == 0) {
        state_ = kSkipping;
        return Event::kBadLength;
      }
      remaining_ = length_;
      state_ = kPayload;
      return Event::kNone;
    case kPayload:
      crc_ = Crc16Step(crc_, c);
      // Stays inside the 2000-byte buffer because the length was checked before this state.
      buffer_.value[write_++] = c;
      if (--remaining_ == 0) state_ = kFcsLow;
      return Event::kNone;
    case kFcsLow:
      crc_ = Crc16Step(crc_, c);
      state_ = kFcsHigh;
      return Event::kNone;
    case kFcsHigh:
      crc_ = Crc16Step(crc_, c);
      state_ = kIdle;
      // The CRC has also run over the received FCS, so an intact frame leaves a fixed residue.
      return crc_ == kFcsGoodResidue ? Event::kFrame : Event::kBadFcs;
  }
  state_ = kIdle;
  return Event::kNoise;
}

void FrameLexer::Abandon() {
  switch (state_) {
    // The two FCS bytes are still to come: with 6 payload bytes missing, 8 are skipped.
    case kPayload: remaining_ = static_cast<std::uint16_t>(remaining_ + 2); break;
    case kFcsLow: remaining_ = 2; break;
    case kFcsHigh: remaining_ = 1; break;
    case kHeader:
    case kLengthLow:
    case kLengthHigh: state_ = kSkipping; return;
    default: return;  // idle, or skipping already
  }
  state_ = kSkippingRest;
}

void FrameLexer::Reset() { state_ = kIdle; }

const char* LexEventName(FrameLexer::Event event) {
  using E = FrameLexer::Event;
  switch (event) {
    case E::kNone: return "none";
    case E::kNoise: return "noise";
    case E::kAck: return "ack";
    case E::kNak: return "nak";
    case E::kFrame: return "frame";
    case E::kBadFcs: return "bad-fcs";
    case E::kBadLength: return "bad-length";
  }
  return "?";
}

}  // namespace vorn
