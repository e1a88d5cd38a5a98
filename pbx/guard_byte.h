#pragma once
#include <cstdint>

namespace vorn {

// One of the eight bytes that hold 0x55 beside the link's buffers: a write
// that runs past a buffer changes its guard, and the receive path ends the
// program when it sees one changed. The holders place them next to what they
// guard (a member right after the buffer, in declaration order).
class GuardByte {
 public:
  static constexpr std::uint8_t kIntact = 0x55;

  void Set() { value_ = kIntact; }
  bool Holds() const { return value_ == kIntact; }
  // The byte itself, for the start-up and for tests that damage it.
  std::uint8_t& Raw() { return value_; }

 private:
  std::uint8_t value_ = kIntact;
};

// A buffer with a guard byte right after it.
template <typename Buffer>
struct GuardedAfter {
  Buffer value{};
  GuardByte after;
};

}  // namespace vorn
