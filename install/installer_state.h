#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "install/install_paths.h"

namespace vorn::install {

// How a wizard page ends.
enum PageResult : int { kNext = 1, kBack = -1, kAbort = -1000, kSkip = -2 };

// The one record the pages share, alive from start to end of the program.
struct InstallerState {
  std::string sourceFolder;        // the medium: terms file and compressed files
  std::string serverExecutable;    // "vorn31.exe" or "vorn53.exe", as the medium names it
  std::string serverWindowTitle;   // "vorn 31" or "vorn 53"
  std::string installFolder;       // ends in '/'
  bool previousFound = false;
  std::string password;            // UTF-8 as typed, at most 79 characters
  std::string tcpPort = "2000";    // from the installer's settings file
  ShellFolders shellFolders;
  bool stopSearch = false;
  bool stopCopy = false;
  std::array<std::string, 96> extensionNames{};
  std::array<std::uint8_t, 39> configRecord{};

  // Chooses the build: false = vorn31 (the Karst family), true = vorn53.
  void ChooseBuild(bool newerBuild);
  // The server program's own name once installed ("vorn53").
  std::string InstalledServerName() const;
  // The chosen server's settings file ("vorn53.ini").
  std::string ServerSettingsFile() const;
};

}  // namespace vorn::install
