/*
 * Gives tests real files and environment variables to work on, and puts things back afterwards.
 * The two classes act in the constructor and undo it in the destructor, so overrides of the same
 * variable must end in reverse order. The path description reads regular files through ReadFile.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  // An empty path marks failure, and the destructor then removes nothing.
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = ::getenv(name);
  had_ = old != nullptr;
  // Copied before setenv, which may invalidate the pointer from getenv. had_ tells an unset
  // variable from an empty one.
  if (had_) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string DescribePath(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, where stat would already follow it.
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return "unreadable link";
    // readlink writes no closing NUL, so the length must be given.
    const std::string target(buf, static_cast<std::size_t>(n));
    // A relative target counts from the link's own folder: /a/b pointing to c means /a/c.
    const std::string resolved =
        target[0] == '/' ? target : (std::filesystem::path(path).parent_path() / target).string();
    return "link to " + target + ": " + DescribePath(resolved);
  }
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    const auto entries = std::distance(std::filesystem::directory_iterator(path, ec), {});
    return "folder of " + std::to_string(entries) + " entries";
  }
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISCHR(st.st_mode)) return "character device";
  if (S_ISREG(st.st_mode)) return "file " + ReadFile(path);
  return "something else";
}

}  // namespace vorn::test
