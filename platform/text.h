#pragma once
#include <climits>
#include <cstdint>
#include <string_view>

namespace vorn::platform {

// atoi as the settings need it: optional blanks and sign, then the leading
// decimal digits; 0 when there are none. A number beyond the range of int
// stays at INT_MAX or INT_MIN: wrapping it would turn a huge value into a
// small or negative one of another meaning (a connection limit of
// 2147483648 into "nobody"), and every key's own bounds then see it as the
// extreme it is.
inline int ParseLeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The magnitude of INT_MIN is one more than INT_MAX.
  const std::uint32_t limit = negative ? static_cast<std::uint32_t>(INT_MAX) + 1u : static_cast<std::uint32_t>(INT_MAX);
  std::uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint32_t>(text[i] - '0');
    v = v > (limit - digit) / 10u ? limit : v * 10u + digit;
  }
  if (!negative) return static_cast<int>(v);
  return v == limit ? INT_MIN : -static_cast<int>(v);
}

}  // namespace vorn::platform
