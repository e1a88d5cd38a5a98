#pragma once
#include <cstdint>

namespace vorn {

// What the application link has done since the start, counted where it
// happens and read by the status service. GUI thread only, like the link.
struct AppCounters {
  std::uint64_t accepted = 0;
  std::uint64_t waitedAtLimit = 0;  // requests left in the backlog at the connection limit
  std::uint64_t droppedRefresh = 0;
  std::uint64_t droppedSlowReader = 0;
  std::uint64_t droppedLogonDeadline = 0;
  std::uint64_t broadcasts = 0;      // messages offered to every connection
  std::uint64_t framesSent = 0;      // sent or buffered whole for a connection
  std::uint64_t bytesSent = 0;
};

}  // namespace vorn
