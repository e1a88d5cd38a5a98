/*
 * Reports the offending source location on stderr, then aborts, so the call never returns.
 */
#include "platform/event_loop.h"

#include <cstdio>
#include <cstdlib>

namespace vorn::platform {

void FailOffLoopThread(const char* file, int line) {
  std::fprintf(stderr, "%s:%d: GUI-thread-only code reached from another thread\n", file, line);
  std::abort();
}

}  // namespace vorn::platform
