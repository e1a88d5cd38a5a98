#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vorn::fuzz {

// Reads a fuzzer's input front to back. Past the end every read yields
// zero bytes, so a target never has to check lengths before it asks.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t remaining() const { return size_ - pos_; }

  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | (Byte() << 8));
  }
  // Up to n bytes where the input stands; `taken` says how many there were.
  const std::uint8_t* Take(std::size_t n, std::size_t& taken) {
    taken = std::min(n, remaining());
    const std::uint8_t* at = data_ + pos_;
    pos_ += taken;
    return at;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace vorn::fuzz
