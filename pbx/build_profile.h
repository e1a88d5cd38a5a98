#pragma once
#include <cstdint>

namespace vorn {

// What tells the two server builds apart. Both programs are the same code;
// each executable picks its profile.
struct BuildProfile {
  // Identity.
  const char* executable;    // "vorn53"
  const char* versionText;   // the program's version label
  const char* caption;       // main window title, also the single-instance key
  const char* settingsFile;  // in the Windows directory
  const char* alarmDetail;   // caption detail of the deactivation alarm
  bool older;                // the older build's algorithm forms apply

  // Capacity: the older PBX has fewer lines.
  int lineRecords;                   // LineTable records in use
  int initialisedLines;              // records 0..n-1 cleared at start and on link loss
  std::uint8_t highestEventLine;     // event records for lines 1..n are applied
  std::uint8_t highestCommandLine;   // commands 0x23, 0x2C, 0x50
  std::uint8_t highestTrunkLine;     // ClearLine's state-3 rule, pick-up key forms, 0x73, supervision
  std::uint8_t holdRetrievalLines;   // records searched by command 0x2A
};

extern const BuildProfile kVorn53;
extern const BuildProfile kVorn31;

}  // namespace vorn
