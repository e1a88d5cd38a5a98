#pragma once
#include <string>

namespace vorn::install {

// The folders the shortcut goes to (each ends in '/'). Here the shell has
// one folder of each kind: the XDG autostart folder, a folder named after
// the server in the applications menu, and the desktop.
struct ShellFolders {
  std::string startup;
  std::string programGroup;
  std::string desktop;
};

ShellFolders ComputeShellFolders(const std::string& programGroupName);

// "<drive root>/opt/Vorn/" when the drive has an /opt folder, else
// "<drive root>/Vorn/".
std::string DefaultInstallFolder();

// The install folder as typed, made absolute: a relative one (and "~/...")
// is taken from the user's home folder, never from the medium's, where the
// installer happens to run; "." and ".." are resolved. Ends in '/'.
std::string AbsoluteInstallFolder(const std::string& typed);

// `path` with exactly one trailing '/'.
std::string WithSlash(const std::string& path);

// Creates the folder and its parents (mode 0755 for those created). A
// folder that exists already counts as success.
bool MakeFolders(const std::string& path);

bool IsFolder(const std::string& path);

}  // namespace vorn::install
