// The installer's expander on a file of the medium as it may arrive: cut
// short, damaged, or no compressed file at all. Whatever it is, the expander
// reports instead of crashing, and leaves no half-written target behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "install/szdd_expander.h"
#include "tests/support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  static vorn::test::TempDir* dir = new vorn::test::TempDir();
  const std::string source = dir->File("medium.ex_");
  const std::string target = dir->File("installed");
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ::unlink(target.c_str());
  const vorn::install::ExpandResult result = vorn::install::ExpandFile(source, target, 0644);
  const bool expanded = result.status == vorn::install::ExpandResult::kExpanded;
  // Beside the source only the target, and only when it was expanded whole:
  // no temporary file survives a failure.
  DIR* d = ::opendir(dir->path().c_str());
  if (!d) std::abort();
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "medium.ex_") continue;
    if (name == "installed" && expanded) continue;
    std::abort();
  }
  ::closedir(d);
  struct stat st {};
  if (expanded && (::stat(target.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != result.bytes))
    std::abort();
  return 0;
}
