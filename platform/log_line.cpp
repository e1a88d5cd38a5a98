/*
 * Prints one line to standard error, bounded by length, and flushes it.
 */
#include "platform/log_line.h"

#include <cstdio>

namespace vorn::platform {

void LogLine(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace vorn::platform
