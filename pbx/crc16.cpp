/*
 * Computes both checksums bit by bit, without a table, through one shared step; they differ only
 * in start value and final XOR.
 */
#include "pbx/crc16.h"

namespace vorn {

std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte) {
  for (int i = 0; i < 8; ++i) {
    // The lowest bit goes first, so both values shift right.
    if ((crc ^ byte) & 1)
      crc = static_cast<std::uint16_t>((crc >> 1) ^ 0x8408);
    else
      crc = static_cast<std::uint16_t>(crc >> 1);
    byte = static_cast<std::uint8_t>(byte >> 1);
  }
  return crc;
}

std::uint16_t Crc16X25(const std::uint8_t* bytes, std::size_t n) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) crc = Crc16Step(crc, bytes[i]);
  return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

std::uint16_t Crc16Kermit(const std::uint8_t* bytes, std::size_t n) {
  // Starting from 0, leading zero bytes leave the result unchanged.
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) crc = Crc16Step(crc, bytes[i]);
  return crc;
}

}  // namespace vorn
