/*
 * Works out and creates the folders the installer writes to, from what the user typed, the
 * environment and the drive root. WithSlash gives the folder strings built here their closing '/',
 * so callers can append a name directly.
 */
#include "install/install_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/locations.h"

namespace vorn::install {

// "/opt//" becomes "/opt/"; "/" stays as it is, and an empty path also becomes "/".
std::string WithSlash(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p != "/") p += '/';
  return p;
}

namespace {
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir && *user->pw_dir) return user->pw_dir;
  return "/";
}
}  // namespace

std::string AbsoluteInstallFolder(const std::string& typed) {
  std::filesystem::path path(typed);
  // For "~/srv" both characters are cut, since joining an absolute "/srv" would discard the home
  // folder. "~" alone and an empty entry give the home folder itself.
  if (typed == "~" || typed.rfind("~/", 0) == 0)
    path = std::filesystem::path(HomeFolder()) / typed.substr(typed.size() > 1 ? 2 : 1);
  else if (path.is_relative())
    path = std::filesystem::path(HomeFolder()) / path;
  // Works on the text alone, so symlinks are not followed when ".." is resolved.
  return WithSlash(path.lexically_normal().string());
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ShellFolders ComputeShellFolders(const std::string& programGroupName) {
  ShellFolders f;
  f.startup = WithSlash(platform::StartupFolder());
  f.programGroup = WithSlash(WithSlash(platform::ProgramsFolder()) + programGroupName);
  f.desktop = WithSlash(platform::DesktopFolder());
  return f;
}

std::string DefaultInstallFolder() {
  const std::string root = WithSlash(platform::DriveRoot());
  if (IsFolder(root + "opt")) return root + "opt/Vorn/";
  return root + "Vorn/";
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the leading '/': "/opt/Vorn/" tries "/opt", "/opt/Vorn", then
    // the whole path.
    pos = path.find('/', pos + 1);
    const std::string partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also reported for a plain file of that name, so the end result is checked.
  return IsFolder(path);
}

}  // namespace vorn::install
