#include "sim/fcs16.h"

#include <array>

namespace vorn::sim {

namespace {

// The simulator's link code is kept apart from the server's on purpose, so a
// fault in one is not copied into the other: this side goes by a table.
constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t v = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? static_cast<std::uint16_t>((v >> 1) ^ 0x8408) : static_cast<std::uint16_t>(v >> 1);
    table[i] = v;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

std::uint16_t FcsUpdate(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
}

std::uint16_t FcsUpdate(std::uint16_t crc, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) crc = FcsUpdate(crc, bytes[i]);
  return crc;
}

std::uint16_t Fcs16(const std::uint8_t* bytes, std::size_t n) {
  return static_cast<std::uint16_t>(FcsUpdate(kFcsInit, bytes, n) ^ 0xFFFF);
}

}  // namespace vorn::sim
