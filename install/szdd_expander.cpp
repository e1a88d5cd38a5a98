/*
 * Puts one file of the medium in place, expanded if it is SZDD and copied as it is otherwise.
 * ExpandFile opens the source, creates a temporary file next to the target and lets Expand try to
 * decompress into it. Only a signature error leads to the plain copy; other errors fail the call.
 * The rename comes last, after the data is synced and the mode set.
 */
#include "install/szdd_expander.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace vorn::install {

namespace {

// Lets unique_ptr destroy the decompressor on each return path of Expand.
struct SzddDeleter {
  void operator()(msszdd_decompressor* d) const { mspack_destroy_szdd_decompressor(d); }
};

bool CopyPlain(int in, int out) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) return false;
    // write may take fewer bytes than asked, so the rest is offered again until the block is out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
  }
}

// MSPACK_ERR_OK, MSPACK_ERR_SIGNATURE for a source that is not SZDD, or another error.
int Expand(const std::string& source, const std::string& temp) {
  std::unique_ptr<msszdd_decompressor, SzddDeleter> szdd(mspack_create_szdd_decompressor(nullptr));
  if (!szdd) return MSPACK_ERR_NOMEMORY;
  msszddd_header* header = szdd->open(szdd.get(), source.c_str());
  if (!header) return szdd->last_error(szdd.get());
  int err = szdd->extract(szdd.get(), header, temp.c_str());
  // The header says how long the file is; the last run of the compressed
  // stream may carry bytes beyond it, and a stream that ends short is damaged.
  if (err == MSPACK_ERR_OK) {
    // With a header length of 1000, an output of 1004 bytes is cut to 1000, while one of 996 is
    // reported as damaged.
    struct stat st {};
    if (::stat(temp.c_str(), &st) != 0 || st.st_size < header->length)
      err = MSPACK_ERR_DECRUNCH;
    else if (st.st_size > header->length && ::truncate(temp.c_str(), header->length) != 0)
      err = MSPACK_ERR_WRITE;
  }
  szdd->close(szdd.get(), header);
  return err;
}

}  // namespace

ExpandResult ExpandFile(const std::string& source, const std::string& target, mode_t mode) {
  ExpandResult result;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat sst {};
  if (in < 0 || ::fstat(in, &sst) != 0 || !S_ISREG(sst.st_mode)) {
    if (in >= 0) ::close(in);
    result.status = ExpandResult::kSourceMissing;
    return result;
  }
  // The same folder means the same file system, which rename needs to replace the target in one
  // step. mkstemp fills in the X's, so `temp` then holds the real name.
  std::string temp = target + ".XXXXXX";
  const int out = ::mkstemp(temp.data());
  if (out < 0) {
    ::close(in);
    result.status = ExpandResult::kTargetNotCreatable;
    return result;
  }
  bool ok = false;
  // Expand opens both files by name, so `in` still stands at its start for a plain copy, and `out`
  // refers to the same file that Expand writes.
  const int err = Expand(source, temp);
  if (err == MSPACK_ERR_OK) {
    ok = true;
  } else if (err == MSPACK_ERR_SIGNATURE) {
    // Emptied and rewound, so that the copy starts from a clean file.
    ok = ::ftruncate(out, 0) == 0 && ::lseek(out, 0, SEEK_SET) == 0 && CopyPlain(in, out);
  }
  ::close(in);
  struct stat tst {};
  // mkstemp creates the file for its owner alone, hence the fchmod. Syncing before the rename
  // keeps a crash from leaving the target's name on data that never reached the disk.
  ok = ok && ::fsync(out) == 0 && ::fchmod(out, mode) == 0 && ::fstat(out, &tst) == 0;
  ::close(out);
  if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
    result.status = ExpandResult::kExpanded;
    result.bytes = static_cast<std::uint64_t>(tst.st_size);
    return result;
  }
  ::unlink(temp.c_str());
  result.status = ExpandResult::kFailed;
  return result;
}

}  // namespace vorn::install
