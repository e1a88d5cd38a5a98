#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "codes/parties.h"

namespace vorn::install {

inline constexpr std::size_t kExtensionCount = 96;
inline constexpr std::uint8_t kNoExtension = code::party::kEmpty;
inline constexpr std::size_t kConfigRecordSize = 39;
inline constexpr std::size_t kOwnExtensionByte = 38;

// The names of the server's extension list (message type 7: 96 16-bit
// little-endian words); entry 95 is always "Fila".
std::array<std::string, kExtensionCount> DecodeExtensionNames(const std::uint8_t* words192);

// The text shown for an extension state byte.
std::string ExtensionStateText(std::uint8_t state);

}  // namespace vorn::install
