/*
 * Writes the server's desktop entry and spreads copies of it. ShortcutText composes the entry and
 * CreateShortcut stores it in the install folder. That stored file is the source for CopyShortcut,
 * which the program group, autostart and desktop copies go through, so CreateShortcut has to come
 * first.
 */
#include "install/shortcuts.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "install/install_paths.h"

namespace vorn::install {

namespace {

// A path as one argument of the Exec key: quoted, with the characters the
// desktop entry format reserves escaped, then the backslashes of the
// string value doubled.
std::string ExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The second pass is needed because a reader undoes the string escapes first and the quoting
  // after. A `$` in the path thus ends up behind two backslashes, and a single backslash becomes
  // four.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A plain string value: no line breaks, backslashes doubled.
std::string StringValue(const std::string& s) {
  // A raw line break would end the key and let the rest of the title be read as another line of
  // the entry.
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Writes beside the target and renames, so the old file stays whole until the new one is complete.
// A short write counts as a failure, and the temporary file is then removed.
bool WriteAll(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that it runs even after a failed write; its own error
  // counts too, as a delayed write error can show up there.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

std::string ShortcutText(const std::string& installFolder, const std::string& programName,
                         const std::string& title) {
  const std::string folder = WithSlash(installFolder);
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=" + StringValue(title) + "\n";
  t += "Comment=Atalho para Vorn\n";
  t += "Exec=" + ExecArgument(folder + programName) + "\n";
  t += "Path=" + StringValue(folder) + "\n";
  t += "Terminal=false\n";
  t += "Categories=Network;Telephony;\n";
  return t;
}

std::string CreateShortcut(const std::string& installFolder, const std::string& programName,
                           const std::string& title, const std::string& programGroup) {
  std::string failures;
  // Only this write is reported. The group copy is tried either way, and its failure adds no
  // message.
  if (!WriteAll(WithSlash(installFolder) + kShortcutName, ShortcutText(installFolder, programName, title)))
    failures = "Save failed!";
  if (MakeFolders(WithSlash(programGroup))) CopyShortcut(installFolder, programGroup);
  return failures;
}

// Also returns false when a read or write fails midway. The target is overwritten in place,
// without the temporary file that WriteAll uses.
bool CopyShortcut(const std::string& installFolder, const std::string& folder) {
  const std::string from = WithSlash(installFolder) + kShortcutName;
  const std::string to = WithSlash(folder) + kShortcutName;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::array<char, 1000> block;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    // Zero is the end of the file and a success; a negative count is a read error.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (::write(out, block.data(), static_cast<std::size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  ok = ::close(out) == 0 && ok;
  return ok;
}

void PlaceAutostartCopy(const std::string& installFolder, const std::string& startupFolder) {
  if (MakeFolders(WithSlash(startupFolder))) CopyShortcut(installFolder, startupFolder);
}

// The old entry is removed first so that the copy is a new file. Opening an existing one would
// keep its mode, or write through it if it were a symbolic link. A missing entry is no error.
void PlaceDesktopCopy(const std::string& installFolder, const std::string& desktopFolder) {
  ::unlink((WithSlash(desktopFolder) + kShortcutName).c_str());
  if (MakeFolders(WithSlash(desktopFolder))) CopyShortcut(installFolder, desktopFolder);
}

}  // namespace vorn::install
