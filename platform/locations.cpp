/*
 * Turns environment variables and their fallbacks into paths, and serial port names into device
 * paths. Nothing is cached, so a changed variable counts from the next call. Folders build on one
 * another: moving the Windows directory moves the system and device folders too, and the serial
 * entries with them, unless those have their own override.
 */
#include "platform/locations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vorn::platform {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty value counts as unset, so callers need to test only for an empty
  // string.
  return v && *v ? std::string(v) : std::string();
}

std::string Home() {
  std::string h = Env("HOME");
  return h.empty() ? std::string("/") : h;
}

std::string ConfigHome() {
  std::string x = Env("XDG_CONFIG_HOME");
  return x.empty() ? Home() + "/.config" : x;
}

std::string DataHome() {
  std::string x = Env("XDG_DATA_HOME");
  return x.empty() ? Home() + "/.local/share" : x;
}

std::string Or(const char* var, const std::string& fallback) {
  std::string v = Env(var);
  return v.empty() ? fallback : v;
}
}  // namespace

std::string WindowsDirectory() { return Or("VORN_WINDIR", ConfigHome() + "/vorn"); }
std::string SystemDirectory() { return Or("VORN_SYSDIR", WindowsDirectory() + "/system"); }
std::string DeviceDirectory() { return Or("VORN_DEVDIR", WindowsDirectory() + "/dev"); }

std::string RuntimeDirectory() {
  std::string v = Env("VORN_RUNTIME_DIR");
  if (!v.empty()) return v;
  std::string x = Env("XDG_RUNTIME_DIR");
  if (!x.empty()) return x + "/vorn";
  // The user id in the name keeps different users' folders apart in the shared /tmp.
  return "/tmp/vorn-" + std::to_string(::getuid());
}

std::string DriveRoot() { return Or("VORN_DRIVE_ROOT", "/"); }
std::string DesktopFolder() { return Or("VORN_DESKTOP_DIR", Home() + "/Desktop"); }
std::string ProgramsFolder() { return Or("VORN_PROGRAMS_DIR", DataHome() + "/applications"); }
std::string StartupFolder() { return Or("VORN_STARTUP_DIR", ConfigHome() + "/autostart"); }

std::string SerialDeviceEntry(const std::string& portName) {
  if (portName.empty()) return {};
  // A name with a slash or a parent reference would reach outside the device folder.
  if (portName.find('/') != std::string::npos || portName == "." || portName == "..") return {};
  return DeviceDirectory() + "/" + portName;
}

std::string ResolveSerialDevice(const std::string& portName) {
  const std::string entry = SerialDeviceEntry(portName);
  if (entry.empty()) return {};
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is gone is still returned; opening it
  // then fails under the name the user linked, instead of falling through to a ttyS device.
  if (::lstat(entry.c_str(), &st) == 0) return entry;
  if (portName.size() > 3 && (portName[0] == 'C' || portName[0] == 'c') && (portName[1] == 'O' || portName[1] == 'o') &&
      (portName[2] == 'M' || portName[2] == 'm')) {
    const std::string digits = portName.substr(3);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
      const long n = std::strtol(digits.c_str(), nullptr, 10);
      // COM names count from 1 and ttyS devices from 0: COM3 gives /dev/ttyS2, while COM0 and
      // COM257 give nothing. A number too long for strtol saturates and fails the range as well.
      if (n >= 1 && n <= 256) return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return {};
}

bool EnsureDirectory(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Takes one longer prefix per round, parents first: "/a/b" makes "/a", then "/a/b". Searching
    // from pos + 1 steps over a leading slash.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST is also what mkdir reports for a plain file, so this check decides whether the path
  // really is a directory.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CurrentUserName() {
  const passwd* user = ::getpwuid(::geteuid());
  return user ? std::string(user->pw_name) : std::to_string(::geteuid());
}

}  // namespace vorn::platform
