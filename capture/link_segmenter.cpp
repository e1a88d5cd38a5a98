#include "capture/link_segmenter.h"

#include "codes/framing.h"

namespace vorn::capture {

namespace {
constexpr std::uint8_t kStart = code::link::kPbxStart;
constexpr std::uint8_t kAck = code::link::kAck;
constexpr std::uint8_t kNak = code::link::kNak;
}  // namespace

LinkSegmenter::LinkSegmenter(Direction direction, Sink sink) : direction_(direction), sink_(std::move(sink)) {
  frame_.reserve(kMaxToPbx + 6);
}

void LinkSegmenter::FlushRun(std::int64_t timeUs) {
  if (run_.empty()) return;
  bool acks = run_.size() <= kMaxAckRun;
  for (std::uint8_t b : run_) acks = acks && (b == kAck || b == kNak);
  PacketView p;
  p.timeUs = timeUs;
  p.direction = direction_;
  if (acks) {
    p.kind = Kind::kAck;
    for (std::uint8_t& b : run_) {
      p.bytes = &b;
      p.size = 1;
      sink_(p);
    }
  } else {
    p.kind = Kind::kBytes;
    p.bytes = run_.data();
    p.size = run_.size();
    sink_(p);
  }
  run_.clear();
}

void LinkSegmenter::EmitFrame(std::uint8_t flags) {
  PacketView p;
  p.timeUs = lastByteUs_;
  p.direction = direction_;
  p.kind = Kind::kFrame;
  p.flags = flags;
  p.bytes = frame_.data();
  p.size = frame_.size();
  sink_(p);
  frame_.clear();
  state_ = State::kIdle;
}

void LinkSegmenter::Feed(const std::uint8_t* bytes, std::size_t n, std::int64_t timeUs) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = bytes[i];
    if (state_ != State::kIdle && timeUs - lastByteUs_ > kByteGapUs) EmitFrame(flag::kCutOff);
    if (state_ == State::kIdle) {
      if (c != kStart) {
        if (run_.empty()) runUs_ = timeUs;
        run_.push_back(c);
        continue;
      }
      FlushRun(runUs_);
      frame_.push_back(c);
      lastByteUs_ = timeUs;
      state_ = direction_ == Direction::kFromPbx ? State::kHeader : State::kLengthLow;
      continue;
    }
    frame_.push_back(c);
    lastByteUs_ = timeUs;
    switch (state_) {
      case State::kHeader: state_ = State::kLengthLow; break;
      case State::kLengthLow: state_ = State::kLengthHigh; break;
      case State::kLengthHigh: {
        const std::size_t at = frame_.size() - 2;
        const std::uint16_t length = static_cast<std::uint16_t>(frame_[at] | (frame_[at + 1] << 8));
        const std::uint16_t max = direction_ == Direction::kFromPbx ? kMaxFromPbx : kMaxToPbx;
        if (length == 0 || length > max) {
          EmitFrame(flag::kCutOff);
          break;
        }
        need_ = length;
        state_ = State::kBody;
        break;
      }
      case State::kBody:
        if (--need_ == 0) {
          need_ = 2;
          state_ = State::kFcs;
        }
        break;
      case State::kFcs:
        if (--need_ == 0) EmitFrame(0);
        break;
      case State::kIdle: break;
    }
  }
  // A run ends with its chunk: the next chunk came later.
  FlushRun(runUs_);
}

void LinkSegmenter::Flush() {
  if (state_ != State::kIdle) EmitFrame(flag::kCutOff);
}

}  // namespace vorn::capture
