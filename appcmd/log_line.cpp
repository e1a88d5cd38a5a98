/*
 * Prints by explicit length, since a string_view need not be zero-terminated.
 */
#include "appcmd/log_line.h"

#include <cstdio>

namespace vorn {

void WriteLogLine(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace vorn
