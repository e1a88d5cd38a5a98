#pragma once
#include <cstdint>

namespace vorn {

// What the PBX link has done since the start, counted where it happens and
// read by the status service (metrics, status page). Every count is made
// on the GUI thread, which alone reads them too: plain numbers, no lock.
struct LinkCounters {
  std::uint64_t framesSent = 0;          // first attempts of frames to the PBX
  std::uint64_t retransmissions = 0;     // attempts after the first
  std::uint64_t framesGivenUp = 0;       // frames lost to five failed attempts or a link reset
  std::uint64_t framesReceived = 0;      // good frames from the PBX
  std::uint64_t rejectionsReceived = 0;  // 0xFE from the PBX to a frame of ours
  std::uint64_t rejectionsSent = 0;      // 0xFE to the PBX (a bad frame, a silent second)
  std::uint64_t badFcs = 0;
  std::uint64_t badLength = 0;
  std::uint64_t linkResets = 0;
  std::uint64_t linkLosses = 0;          // the link found down (the Erro lamp starts blinking)
  std::uint64_t portReopens = 0;
  std::uint64_t silentSeconds = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesSent = 0;
};

}  // namespace vorn
