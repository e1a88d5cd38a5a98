#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/cp1252.h"
#include "platform/locations.h"
#include "platform/text.h"

namespace vorn::platform {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr std::size_t kBomSize = 3;
// More links than this in a row is a loop; stat reports it when reading.
constexpr int kMaxLinkHops = 40;
// How long a write waits for another program's lock, in steps.
constexpr int kLockWaitMs = 250;
constexpr int kLockStepMs = 5;
// Reads a write makes while others keep changing the file under it.
constexpr int kWriteAttempts = 20;

std::function<void()>& WriteHook() {
  static std::function<void()> hook;
  return hook;
}

struct Line {
  std::string raw;   // as in the file, without the line end
  std::string text;  // Windows-1252, for matching and values
  std::string end;   // "\r\n", "\n", "\r", or "" for the last line
};

struct Contents {
  bool bom = false;   // the file starts with a UTF-8 byte-order mark
  bool utf8 = false;  // ... and what follows it is UTF-8
  std::vector<Line> lines;
};

enum class FileState { kRead, kMissing, kUnreadable };

FileState Fail(ProfileReadError& error, int errorNumber, std::string reason = {}) {
  error.errorNumber = errorNumber;
  error.reason = reason.empty() ? std::error_code(errorNumber, std::generic_category()).message() : std::move(reason);
  return FileState::kUnreadable;
}

// What a settings file is not: a folder, a FIFO, a device, a socket.
FileState FailKind(ProfileReadError& error, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR);
  const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "of an unknown kind";
  return Fail(error, 0, std::string("not a regular file but ") + kind);
}

FileState FailTooLarge(ProfileReadError& error) {
  return Fail(error, EFBIG, "larger than " + std::to_string(kMaxProfileBytes) + " bytes");
}

// Reads the file behind `path` (links followed) when it is a regular file of
// at most kMaxProfileBytes. The kind is checked before the file is opened:
// opening a device can act on it (a serial line's modem signals), and
// opening a FIFO can wait for a writer. The open does not wait either, and
// the kind is checked again on what was opened, in case the name changed
// in between.
FileState ReadFileBytes(const std::string& path, std::string& data, struct stat& st, ProfileReadError& error) {
  data.clear();
  if (::stat(path.c_str(), &st) != 0) {
    // A link to nothing is a missing file too; any other failure (a folder
    // on the way we may not enter, a loop of links) hides a file that may
    // well be there.
    return errno == ENOENT ? FileState::kMissing : Fail(error, errno);
  }
  if (!S_ISREG(st.st_mode)) return FailKind(error, st);
  if (static_cast<unsigned long long>(st.st_size) > kMaxProfileBytes) return FailTooLarge(error);

  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileState::kMissing : Fail(error, errno);
  FileState state = FileState::kRead;
  if (::fstat(fd, &st) != 0) {
    state = Fail(error, errno);
  } else if (!S_ISREG(st.st_mode)) {
    state = FailKind(error, st);
  } else {
    // Up to one byte more than the bound, which tells a file that grew
    // past it since the stat.
    data.reserve(std::min(static_cast<std::size_t>(st.st_size), kMaxProfileBytes) + 1);
    char chunk[4096];
    while (data.size() <= kMaxProfileBytes) {
      const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, kMaxProfileBytes + 1 - data.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        state = Fail(error, errno);
        break;
      }
      if (n == 0) break;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    if (state == FileState::kRead && data.size() > kMaxProfileBytes) state = FailTooLarge(error);
    if (state != FileState::kRead) data.clear();
  }
  ::close(fd);
  return state;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra;
    if (b < 0x80) {
      extra = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (s.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// A line of a Windows-1252 file that a Linux editor saved in UTF-8 (a key
// such as "Modo Inicialização" typed there): its accented letters are two
// bytes that read as valid UTF-8, which Windows-1252 text with accents
// practically never does ("ç" then "ã" is no UTF-8 sequence).
bool LooksUtf8(std::string_view raw) {
  bool high = false;
  for (unsigned char b : raw) high = high || b >= 0x80;
  return high && IsUtf8(raw);
}

Line MakeLine(const Contents& c, std::string raw, std::string end) {
  Line l;
  l.text = c.utf8 || LooksUtf8(raw) ? Utf8ToCp1252(raw) : raw;
  l.raw = std::move(raw);
  l.end = std::move(end);
  return l;
}

// A line the server writes, from Windows-1252 text, in the file's encoding.
// A line that held UTF-8 in a Windows-1252 file is written back in
// Windows-1252, so the key is found again and never doubled.
Line NewLine(const Contents& c, const std::string& text, std::string end) {
  Line l;
  l.raw = c.utf8 ? Cp1252ToUtf8(text) : text;
  l.text = text;
  l.end = std::move(end);
  return l;
}

Contents Parse(const std::string& data) {
  Contents c;
  std::size_t pos = 0;
  if (data.compare(0, kBomSize, kBom) == 0) {
    c.bom = true;
    pos = kBomSize;
    c.utf8 = IsUtf8(std::string_view(data).substr(pos));
  }
  while (pos < data.size()) {
    const std::size_t brk = data.find_first_of("\r\n", pos);
    if (brk == std::string::npos) {
      c.lines.push_back(MakeLine(c, data.substr(pos), ""));
      break;
    }
    const std::size_t endSize = data.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
    c.lines.push_back(MakeLine(c, data.substr(pos, brk - pos), data.substr(brk, endSize)));
    pos = brk + endSize;
  }
  return c;
}

std::string Serialize(const Contents& c) {
  std::string data = c.bom ? kBom : "";
  for (const Line& l : c.lines) data += l.raw + l.end;
  return data;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Section name of a header line, or false when the line is not one.
bool SectionOf(const std::string& line, std::string& name) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  const std::size_t close = t.find(']');
  name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

bool KeyOf(const std::string& line, std::string& key, std::string& value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty();
}

// Index of the key's line, -1 when missing; sets sectionEnd to the line after
// the section's last entry (or -1 when the section is missing).
int Find(const std::vector<Line>& lines, const std::string& section, const std::string& key, int& sectionEnd) {
  sectionEnd = -1;
  bool inSection = false;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const std::string& text = lines[static_cast<std::size_t>(i)].text;
    std::string name;
    if (SectionOf(text, name)) {
      if (inSection) return -1;  // only the first section of that name counts
      inSection = Cp1252EqualNoCase(name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    std::string k, v;
    if (!Trim(text).empty()) sectionEnd = i + 1;
    if (KeyOf(text, k, v) && Cp1252EqualNoCase(k, key)) return i;
  }
  return -1;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// A value or name must stay on its line: a line break in it would write a
// second entry into the file.
std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

// The file a name stands for once its symlinks are followed: a write
// replaces that file and leaves the link as the user made it.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) break;
    const std::string link(target, static_cast<std::size_t>(n));
    if (link[0] == '/') {
      path = link;
    } else {
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
  }
  return path;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `data` to a file beside `path` that can take its place: a reader,
// or a crash, then sees the old file or the new one and never half of
// either. `old` is the file being replaced, none for a new file. Returns
// the replacement's name, or "" on failure (nothing left behind).
std::string PrepareReplacement(const std::string& path, const std::string& data, const struct stat* old) {
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  // The replacement of an existing file starts private and takes the old
  // file's mode only once it holds the data; a new file gets what the
  // user's umask allows. O_EXCL: a name that someone else put there is
  // never followed; one left by an earlier run of ours goes first.
  const mode_t createMode = old ? 0600 : 0666;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0)
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
  if (fd < 0) return {};
  bool ok = WriteAll(fd, data);
  if (ok && old) {
    struct stat mine {};
    ok = ::fstat(fd, &mine) == 0;
    // A file that cannot be given back to its owner and group is not
    // replaced: the next start by its owner would find it taken away.
    if (ok && (mine.st_uid != old->st_uid || mine.st_gid != old->st_gid))
      ok = ::fchown(fd, old->st_uid, old->st_gid) == 0;
    // After the owner: a change of owner may clear the set-id bits.
    if (ok) ok = ::fchmod(fd, old->st_mode & 07777) == 0;
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return {};
  }
  return tmp;
}

// Whether the file at `path` is still the one read (`state`, `read`): the
// same file, size and times. Another program's edit changes at least one.
bool Unchanged(const std::string& path, FileState state, const struct stat& read) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return state == FileState::kMissing && errno == ENOENT;
  return state == FileState::kRead && now.st_dev == read.st_dev && now.st_ino == read.st_ino &&
         now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == read.st_mtim.tv_nsec && now.st_ctim.tv_sec == read.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == read.st_ctim.tv_nsec;
}

// The advisory lock of a settings file: flock on "<file>.lock" beside it,
// which other programs that edit the file take as well. The lock file is
// never removed (a lock file removed while another waits on it would let
// two in at once). A lock held elsewhere for longer than kLockWaitMs is not
// waited for: the write then relies on noticing the change alone, since
// the loop it runs on must not stop.
class ProfileLock {
 public:
  explicit ProfileLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    for (int waited = 0; waited <= kLockWaitMs; waited += kLockStepMs) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      ::usleep(kLockStepMs * 1000);
    }
  }
  ~ProfileLock() {
    if (fd_ >= 0) ::close(fd_);  // and with it the lock
  }
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

 private:
  int fd_ = -1;
};

// The line end for lines the server adds: the file's own when all its lines
// agree on one (a file saved with CR or LF only stays so), else CRLF.
std::string NewLineEnd(const Contents& c) {
  std::string end;
  for (const Line& l : c.lines) {
    if (l.end.empty()) continue;
    if (end.empty()) end = l.end;
    if (l.end != end) return "\r\n";
  }
  return end.empty() ? "\r\n" : end;
}

// The file's text with the key set, everything else as it was.
std::string Edited(const std::string& data, const std::string& section, const std::string& key,
                   const std::string& value) {
  Contents c = Parse(data);
  const std::string eol = NewLineEnd(c);
  const std::string sec = Utf8ToCp1252(OneLine(section));
  const std::string k = Utf8ToCp1252(OneLine(key));
  const std::string entry = k + "=" + Utf8ToCp1252(OneLine(value));
  int sectionEnd;
  const int at = Find(c.lines, sec, k, sectionEnd);
  if (at >= 0) {
    Line& line = c.lines[static_cast<std::size_t>(at)];
    line = NewLine(c, entry, line.end);
  } else if (sectionEnd >= 0) {
    // A section that ends the file without a line end gets one first.
    if (sectionEnd > 0 && c.lines[static_cast<std::size_t>(sectionEnd - 1)].end.empty())
      c.lines[static_cast<std::size_t>(sectionEnd - 1)].end = eol;
    c.lines.insert(c.lines.begin() + sectionEnd, NewLine(c, entry, eol));
  } else {
    if (!c.lines.empty()) {
      if (c.lines.back().end.empty()) c.lines.back().end = eol;
      if (!Trim(c.lines.back().text).empty()) c.lines.push_back(NewLine(c, "", eol));
    }
    c.lines.push_back(NewLine(c, "[" + sec + "]", eol));
    c.lines.push_back(NewLine(c, entry, eol));
  }
  return Serialize(c);
}

}  // namespace

std::string ProfilePath(const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return fileName;
  return WindowsDirectory() + "/" + fileName;
}

std::string ProfileDefault(const std::string& defaultValue, std::size_t room) {
  if (room == 0) return {};
  std::string value = Utf8ToCp1252(defaultValue);
  if (value.size() > room - 1) value.resize(room - 1);
  return Cp1252ToUtf8(value);
}

std::string GetProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                             const std::string& defaultValue, std::size_t room, ProfileReadError* error) {
  const std::string path = ProfilePath(fileName);
  std::string data;
  struct stat st {};
  ProfileReadError why;
  if (ReadFileBytes(path, data, st, why) == FileState::kUnreadable) {
    why.path = path;
    if (error) *error = std::move(why);
    return ProfileDefault(defaultValue, room);
  }
  if (room == 0) return {};
  const Contents contents = Parse(data);
  int sectionEnd;
  const int at = Find(contents.lines, Utf8ToCp1252(section), Utf8ToCp1252(key), sectionEnd);
  if (at < 0) return ProfileDefault(defaultValue, room);
  std::string k, value;
  KeyOf(contents.lines[static_cast<std::size_t>(at)].text, k, value);
  value = Unquote(value);
  if (value.size() > room - 1) value.resize(room - 1);
  return Cp1252ToUtf8(value);
}

int GetProfileInt(const std::string& fileName, const std::string& section, const std::string& key, int defaultValue,
                  ProfileReadError* error) {
  const std::string text = GetProfileString(fileName, section, key, "", 256, error);
  if (text.empty()) return defaultValue;
  return ParseLeadingInt(text);
}

bool WriteProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                        const std::string& value, ProfileReadError* error) {
  const std::string path = ProfilePath(fileName);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !EnsureDirectory(path.substr(0, slash))) return false;

  const std::string target = FollowLinks(path);
  std::string data;
  struct stat old {};
  ProfileReadError why;
  // A file that cannot be read is left alone, without a lock file beside it.
  FileState state = ReadFileBytes(target, data, old, why);
  std::optional<ProfileLock> lock;
  if (state != FileState::kUnreadable) lock.emplace(path);
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    if (attempt > 0) state = ReadFileBytes(target, data, old, why);
    if (state == FileState::kUnreadable) {
      why.path = path;
      if (error) *error = std::move(why);
      return false;
    }
    // A file the user made read-only stays as it is, as an edit in place
    // would have to.
    if (state == FileState::kRead && ::access(target.c_str(), W_OK) != 0) return false;
    const std::string replacement =
        PrepareReplacement(target, Edited(data, section, key, value), state == FileState::kRead ? &old : nullptr);
    if (replacement.empty()) return false;
    if (WriteHook()) WriteHook()();
    // Another program changed the file since it was read: what it wrote
    // must not be lost, so the edit starts again from the file as it is now.
    if (Unchanged(target, state, old)) {
      if (::rename(replacement.c_str(), target.c_str()) == 0) return true;
      ::unlink(replacement.c_str());
      return false;
    }
    ::unlink(replacement.c_str());
  }
  return false;
}

void SetProfileWriteHookForTests(std::function<void()> hook) { WriteHook() = std::move(hook); }

}  // namespace vorn::platform
