/*
 * Derives the server's program name, window title, shortcut folders and settings file from one
 * choice of build, so ChooseBuild must run before the other two methods.
 */
#include "install/installer_state.h"

#include "install/file_names.h"

namespace vorn::install {

void InstallerState::ChooseBuild(bool newerBuild) {
  serverExecutable = newerBuild ? "vorn53.exe" : "vorn31.exe";
  serverWindowTitle = newerBuild ? "vorn 53" : "vorn 31";
  shellFolders = ComputeShellFolders(serverWindowTitle);
}

std::string InstallerState::InstalledServerName() const { return LinuxInstalledName(serverExecutable); }

std::string InstallerState::ServerSettingsFile() const {
  // "vorn53.exe" gives "vorn53.ini".
  return serverExecutable.substr(0, serverExecutable.rfind('.')) + ".ini";
}

}  // namespace vorn::install
