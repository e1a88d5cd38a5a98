#pragma once
#include <string>

namespace vorn::platform {

// Every place on disk the programs use resolves here, each with an
// environment override so that tests and unusual installations can move it.
//
//   Windows directory  $VORN_WINDIR, else $XDG_CONFIG_HOME/vorn, else ~/.config/vorn
//   system directory   $VORN_SYSDIR, else <Windows directory>/system
//   device folder      $VORN_DEVDIR, else <Windows directory>/dev
//   runtime folder     $VORN_RUNTIME_DIR, else $XDG_RUNTIME_DIR/vorn, else /tmp/vorn-<uid>
//   drive root         $VORN_DRIVE_ROOT, else /
//   desktop            $VORN_DESKTOP_DIR, else ~/Desktop
//   program group root $VORN_PROGRAMS_DIR, else $XDG_DATA_HOME/applications (~/.local/share/applications)
//   startup folder     $VORN_STARTUP_DIR, else $XDG_CONFIG_HOME/autostart (~/.config/autostart)
std::string WindowsDirectory();
std::string SystemDirectory();
std::string DeviceDirectory();
std::string RuntimeDirectory();
std::string DriveRoot();
std::string DesktopFolder();
std::string ProgramsFolder();
std::string StartupFolder();

// The device behind a serial port name such as "COM1": an entry of that name
// in the device folder (a symlink to a tty or a pseudo-terminal), else
// /dev/ttyS<n-1> for "COM<n>". Empty when the name maps to nothing.
std::string ResolveSerialDevice(const std::string& portName);

// The entry of that name in the device folder, whether or not it exists;
// empty for a name that would reach outside the folder.
std::string SerialDeviceEntry(const std::string& portName);

// Creates the folder and its parents (mode 0700 for folders we create).
bool EnsureDirectory(const std::string& path);

// The name of the user the program runs as, for messages that tell what to
// do as whom; its number where the user has no name.
std::string CurrentUserName();

}  // namespace vorn::platform
