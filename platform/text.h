#pragma once
#include <cstdint>
#include <string_view>

namespace vorn::platform {

// atoi as the settings need it (optional blanks and sign, then the leading
// decimal digits; 0 when there are none), with 32-bit wrap-around instead
// of atoi's undefined overflow.
inline int ParseLeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10u + static_cast<std::uint32_t>(text[i++] - '0');
  return static_cast<int>(negative ? 0u - v : v);
}

}  // namespace vorn::platform
