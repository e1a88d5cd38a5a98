#pragma once
#include <string>

namespace vorn::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes. Tests point VORN_WINDIR and friends at it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// What lies at `path`, links followed and named, for comparing a settings
// file before and after: "file " and its bytes, "folder of N entries",
// "FIFO", "character device", "link to T: " and what T is, or "nothing".
std::string DescribePath(const std::string& path);

}  // namespace vorn::test
