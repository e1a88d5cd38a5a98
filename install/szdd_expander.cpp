#include "install/szdd_expander.h"

#include <dirent.h>
#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace vorn::install {

namespace {

constexpr mode_t kUnfinishedMode = 0600;  // until the file is whole and in place

// Lets unique_ptr destroy the decompressor on each return path of Expand.
struct SzddDeleter {
  void operator()(msszdd_decompressor* d) const { mspack_destroy_szdd_decompressor(d); }
};

bool WriteAllTo(int fd, const char* bytes, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, bytes + done, n - done);
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool CopyPlain(int in, int out) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) return false;
    if (!WriteAllTo(out, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

// The expander reads the source by its name and writes into the file
// already open for the target, which may have no name at all.
struct FdFile {
  int fd;
  bool owned;
};

struct FdSystem {
  mspack_system sys;
  int out;
};

FdFile* AsFd(mspack_file* f) { return reinterpret_cast<FdFile*>(f); }

mspack_file* FdOpen(mspack_system* self, const char* filename, int mode) {
  auto* system = reinterpret_cast<FdSystem*>(self);
  if (mode == MSPACK_SYS_OPEN_WRITE) {
    if (::ftruncate(system->out, 0) != 0 || ::lseek(system->out, 0, SEEK_SET) != 0) return nullptr;
    return reinterpret_cast<mspack_file*>(std::make_unique<FdFile>(FdFile{system->out, false}).release());
  }
  if (mode != MSPACK_SYS_OPEN_READ) return nullptr;
  const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return reinterpret_cast<mspack_file*>(std::make_unique<FdFile>(FdFile{fd, true}).release());
}

void FdClose(mspack_file* f) {
  const std::unique_ptr<FdFile> file(AsFd(f));  // handed out by FdOpen
  if (file->owned) ::close(file->fd);
}

int FdRead(mspack_file* f, void* buffer, int bytes) {
  const ssize_t n = ::read(AsFd(f)->fd, buffer, static_cast<std::size_t>(bytes));
  return n < 0 ? -1 : static_cast<int>(n);
}

int FdWrite(mspack_file* f, void* buffer, int bytes) {
  return WriteAllTo(AsFd(f)->fd, static_cast<const char*>(buffer), static_cast<std::size_t>(bytes)) ? bytes : -1;
}

int FdSeek(mspack_file* f, off_t offset, int mode) {
  const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return ::lseek(AsFd(f)->fd, offset, whence) < 0 ? -1 : 0;
}

off_t FdTell(mspack_file* f) { return ::lseek(AsFd(f)->fd, 0, SEEK_CUR); }
void FdMessage(mspack_file*, const char*, ...) {}
void* FdAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void FdFree(void* p) { std::free(p); }
void FdCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

// MSPACK_ERR_OK, MSPACK_ERR_SIGNATURE for a source that is not SZDD, or another error.
int Expand(const std::string& source, int out) {
  FdSystem system{{FdOpen, FdClose, FdRead, FdWrite, FdSeek, FdTell, FdMessage, FdAlloc, FdFree, FdCopy, nullptr},
                  out};
  std::unique_ptr<msszdd_decompressor, SzddDeleter> szdd(mspack_create_szdd_decompressor(&system.sys));
  if (!szdd) return MSPACK_ERR_NOMEMORY;
  msszddd_header* header = szdd->open(szdd.get(), source.c_str());
  if (!header) return szdd->last_error(szdd.get());
  int err = szdd->extract(szdd.get(), header, "target");
  // The header says how long the file is; the last run of the compressed
  // stream may carry bytes beyond it, and a stream that ends short is damaged.
  if (err == MSPACK_ERR_OK) {
    struct stat st {};
    if (::fstat(out, &st) != 0 || st.st_size < header->length)
      err = MSPACK_ERR_DECRUNCH;
    else if (st.st_size > header->length && ::ftruncate(out, header->length) != 0)
      err = MSPACK_ERR_WRITE;
  }
  szdd->close(szdd.get(), header);
  return err;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `name` is `base`, a dot and six of the letters and digits a temporary
// name is made of.
bool IsTemporaryNameOf(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.')
    return false;
  for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// "<folder>/.<name>.XXXXXX", a random name beside the target.
std::string TemporaryName(const std::string& target) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name = FolderOf(target) + "/." + NameOf(target) + ".";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// Gives the unnamed file `fd` the target's name, whole at once.
bool LinkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Without the privilege AT_EMPTY_PATH wants, through the process's own
  // view of its descriptors.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool PlaceUnnamed(int fd, const std::string& target) {
  if (LinkUnnamed(fd, target)) return true;
  if (errno != EEXIST) return false;
  // The target is there: the new file goes in beside it and replaces it in
  // one rename, so a reader meets the old file or the new one, whole.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string beside = TemporaryName(target);
    if (!LinkUnnamed(fd, beside)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(beside.c_str(), target.c_str()) == 0) return true;
    ::unlink(beside.c_str());
    return false;
  }
  return false;
}

}  // namespace

void RemoveStrays(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> strays;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string e = entry->d_name;
    if (!IsTemporaryNameOf(e, "." + name) && !IsTemporaryNameOf(e, name)) continue;
    // Only what a stopped copy leaves: a file of ours, never made readable
    // by others. A user's own "vorn53.backup" has other rights.
    struct stat st {};
    const std::string path = folder + "/" + e;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) == kUnfinishedMode)
      strays.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& s : strays) ::unlink(s.c_str());
}

ExpandResult ExpandFile(const std::string& source, const std::string& target, mode_t mode, ExpandOptions options) {
  ExpandResult result;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat sst {};
  if (in < 0 || ::fstat(in, &sst) != 0 || !S_ISREG(sst.st_mode)) {
    if (in >= 0) ::close(in);
    result.status = ExpandResult::kSourceMissing;
    return result;
  }
  RemoveStrays(target);
  // An unnamed file where the file system has them: a copy stopped half
  // way, even by SIGKILL, leaves nothing behind. Elsewhere a named one,
  // which the next copy of this target removes.
  std::string temp;
  int out = options.unnamedTemporary
                ? ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kUnfinishedMode)
                : -1;
  const bool unnamed = out >= 0;
  if (!unnamed) {
    temp = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
    out = ::mkstemp(temp.data());
  }
  if (out < 0) {
    ::close(in);
    result.status = ExpandResult::kTargetNotCreatable;
    return result;
  }
  bool ok = false;
  const int err = Expand(source, out);
  if (err == MSPACK_ERR_OK) {
    ok = true;
  } else if (err == MSPACK_ERR_SIGNATURE) {
    ok = ::ftruncate(out, 0) == 0 && ::lseek(out, 0, SEEK_SET) == 0 && CopyPlain(in, out);
  }
  ::close(in);
  struct stat tst {};
  ok = ok && ::fsync(out) == 0 && ::fstat(out, &tst) == 0;
  ok = ok && (unnamed ? PlaceUnnamed(out, target) : ::rename(temp.c_str(), target.c_str()) == 0);
  // In place and whole: now it gets its rights.
  ok = ok && ::fchmod(out, mode) == 0;
  ::close(out);
  if (ok) {
    result.status = ExpandResult::kExpanded;
    result.bytes = static_cast<std::uint64_t>(tst.st_size);
    return result;
  }
  if (!unnamed) ::unlink(temp.c_str());
  result.status = ExpandResult::kFailed;
  return result;
}

}  // namespace vorn::install
