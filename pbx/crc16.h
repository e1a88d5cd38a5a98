#pragma once
#include <cstddef>
#include <cstdint>

namespace vorn {

// One byte of the reflected CCITT CRC (polynomial 0x8408), the building block
// of both the PBX frame check sequence and the access-password digest.
std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte);

// The PBX frame check sequence: CRC-16/X-25 (initial 0xFFFF, final XOR
// 0xFFFF). Check value over "123456789": 0x906E.
std::uint16_t Crc16X25(const std::uint8_t* bytes, std::size_t n);

// The access-password digest: CRC-16/KERMIT (initial 0, no final XOR).
// Check value over "123456789": 0x2189.
std::uint16_t Crc16Kermit(const std::uint8_t* bytes, std::size_t n);

// What Crc16Step leaves, from 0xFFFF and without the final XOR, after a good
// frame with its FCS.
inline constexpr std::uint16_t kFcsGoodResidue = 0xF0B8;

}  // namespace vorn
