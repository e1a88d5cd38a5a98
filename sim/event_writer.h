#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/sim_codes.h"
#include "sim/sim_pbx.h"

namespace vorn::sim {

// Collects event records into messages of type 1. Every message starts with
// a sequence record, [0xB1, s] or, for the first message after SetNext,
// [0xB0, s]; s counts the messages, one up each. Records are never split:
// one that does not fit the message in hand starts the next.
//
// Writers open a batch, add records and close it; nested batches go out with
// the outermost, so one operation of the model is one message when it fits.
class EventWriter {
 public:

  explicit EventWriter(SimPbx& pbx) : pbx_(pbx) {}
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  void Begin(Tick now);
  void Add(const std::uint8_t* record, std::size_t n);
  void End();

  // The next message leads with [0xB0, s].
  void SetNext() { setNext_ = true; }
  // Leaves out n sequence values, as if n messages had been lost.
  void Skip(std::uint32_t n) { seq_ = static_cast<std::uint8_t>(seq_ + n); }
  std::uint8_t NextSeq() const { return seq_; }
  std::uint32_t Messages() const { return messages_; }
  std::uint32_t Lost() const { return lost_; }

 private:
  void Flush();

  SimPbx& pbx_;
  std::array<std::uint8_t, SimLink::kMaxPayload> buf_{};
  std::size_t size_ = 0;  // 0: no message open
  int depth_ = 0;
  Tick now_ = 0;
  std::uint8_t seq_ = 0;
  bool setNext_ = false;
  std::uint32_t messages_ = 0;
  std::uint32_t lost_ = 0;
};

}  // namespace vorn::sim
