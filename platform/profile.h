#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace vorn::platform {

// Private-profile (ini) functions as the server expects them: every call goes to
// the file at that moment (nothing cached), section and key names match
// without regard to letter case, and the file's text is Windows-1252 while the
// callers pass and get UTF-8. A file name without a folder lies in the
// Windows directory (see locations.h).
//
// Line ends may be CRLF, LF or CR, mixed as an editor left them; lines the
// server adds end as all the file's lines do when they agree (CR only, LF
// only), in CRLF otherwise. A file that starts with a UTF-8 byte-order mark
// was saved as UTF-8 and is read and written as UTF-8, the mark kept. In a
// file without the mark, a line that is valid UTF-8 with accented letters in
// it (typed in a Linux editor) is read as UTF-8, and written back, when the
// server sets its key, in Windows-1252, so no key is ever doubled. When a
// section or a key appears twice, the first one counts.

// No real settings file comes near this size; a larger one is not read.
inline constexpr std::size_t kMaxProfileBytes = 1u << 20;

// Why a profile file that exists could not be read: no permission, a folder,
// a FIFO or a device, an I/O error, larger than kMaxProfileBytes. Such a file
// reads as missing and is never written over.
struct ProfileReadError {
  std::string path;     // the file as named, before links are followed
  int errorNumber = 0;  // errno, or 0 when the file is of the wrong kind
  std::string reason;   // the errno text, or what kind of file it is
};

// The path a profile file name resolves to.
std::string ProfilePath(const std::string& fileName);

// The value the reads give when the key is missing: the default, cut to
// room - 1 characters.
std::string ProfileDefault(const std::string& defaultValue, std::size_t room);

// Text of the key, or `defaultValue` when the key or the file is missing; at
// most room - 1 characters, as a buffer of `room` characters would hold.
// When the file exists but cannot be read, the default, and `error` (if
// given) says why.
std::string GetProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                             const std::string& defaultValue, std::size_t room, ProfileReadError* error = nullptr);

// Leading decimal digits of the key's text as atoi reads them (optional
// blanks and sign), held at INT_MAX or INT_MIN beyond the range of int;
// `defaultValue` when the key is missing or empty, or the file unreadable.
int GetProfileInt(const std::string& fileName, const std::string& section, const std::string& key, int defaultValue,
                  ProfileReadError* error = nullptr);

// Sets the key, creating the folder, the file, the section and the key as
// needed and keeping every other line as it was, byte for byte. The new
// contents go to a file beside the old one, which then takes the old one's
// place: a write that cannot complete leaves the old file whole, and the
// file keeps its owner, group and mode (a new file gets 0666 less the
// umask). A symlink stays and its target is written. Returns false on
// failure, and does nothing when the file exists but cannot be read (then
// `error`, if given, says why), is not writable by this process, or could
// not be given back to its owner.
//
// Other programs may edit the file meanwhile. The write holds an advisory
// lock (flock) on "<file>.lock" beside the file, which programs that edit
// it should take too (waiting at most a quarter of a second for one that
// holds it), and when the file changed between its read and its
// replacement (another file, size or times), it reads the file again and
// makes its edit on that, so a line someone else wrote is never lost.
bool WriteProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                        const std::string& value, ProfileReadError* error = nullptr);

// Tests only: runs inside every write, after the new contents are ready and
// before they take the file's place (where another program's edit is the
// hardest to notice). Not for use with writes on several threads.
void SetProfileWriteHookForTests(std::function<void()> hook);

}  // namespace vorn::platform
