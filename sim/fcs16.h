#pragma once
#include <cstddef>
#include <cstdint>

namespace vorn::sim {

// Frame check sequence of the PBX link, both directions: CRC-16/X-25
// (reflected polynomial 0x8408, initial 0xFFFF, final XOR 0xFFFF).
constexpr std::uint16_t kFcsInit = 0xFFFF;
// What the running CRC (no final XOR) ends at after a good frame's FCS bytes.
constexpr std::uint16_t kFcsGood = 0xF0B8;

// One byte into the running CRC (no final XOR), by table.
std::uint16_t FcsUpdate(std::uint16_t crc, std::uint8_t byte);
std::uint16_t FcsUpdate(std::uint16_t crc, const std::uint8_t* bytes, std::size_t n);

// The FCS value to put on the wire for these bytes (final XOR applied).
std::uint16_t Fcs16(const std::uint8_t* bytes, std::size_t n);

}  // namespace vorn::sim
