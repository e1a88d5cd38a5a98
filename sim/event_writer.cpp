#include "sim/event_writer.h"

namespace vorn::sim {

void EventWriter::Begin(Tick now) {
  if (depth_++ == 0) now_ = now;
}

void EventWriter::Add(const std::uint8_t* record, std::size_t n) {
  if (n == 0 || n + 3 > buf_.size()) return;
  if (size_ != 0 && size_ + n > buf_.size()) Flush();
  if (size_ == 0) {
    buf_[0] = pbxmsg::kEvents;
    buf_[1] = setNext_ ? lead::kSequenceSet : lead::kSequenceCheck;
    buf_[2] = seq_;
    size_ = 3;
  }
  for (std::size_t i = 0; i < n; ++i) buf_[size_++] = record[i];
  // Outside a batch every record is a message of its own.
  if (depth_ == 0) Flush();
}

void EventWriter::End() {
  if (depth_ > 0 && --depth_ == 0) Flush();
}

void EventWriter::Flush() {
  if (size_ == 0) return;
  const bool set = buf_[1] == lead::kSequenceSet;
  const std::uint8_t seq = buf_[2];
  // The value is spent even when the queue refuses the message: the server
  // then sees a gap and asks for the state, instead of missing records.
  seq_ = static_cast<std::uint8_t>(seq_ + 1);
  setNext_ = false;
  ++messages_;
  const bool queued = pbx_.SendPayload(buf_.data(), size_, now_);
  pbx_.Link().Note(JsonLine(now_, "pbx", queued ? "events" : "events-lost")
                       .Num("seq", seq)
                       .Bool("set", set)
                       .Num("bytes", static_cast<long long>(size_ - 1)));
  if (!queued) ++lost_;
  size_ = 0;
}

}  // namespace vorn::sim
