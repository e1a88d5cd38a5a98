#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vorn::install {

// Expands one file of the medium (SZDD, as the compress tool writes it) into
// `target`; a source that is not compressed is copied unchanged. The bytes
// go to a new file in the target's folder, unnamed where the file system
// allows it, which takes the target's place only once they are all
// written: a failure, or the program stopped half way (SIGKILL included),
// leaves the old target whole and no truncated file behind. Where the new
// file has to have a name (".vorn53.XXXXXX"), the next copy of that target
// removes what a stopped one left.
struct ExpandResult {
  enum Status : std::uint8_t {
    kExpanded,
    kSourceMissing,       // the source cannot be opened
    kTargetNotCreatable,  // nothing can be created where the target goes
    kFailed,              // a damaged source or a write that failed
  };
  Status status = kFailed;
  std::uint64_t bytes = 0;  // bytes written, when expanded
};

struct ExpandOptions {
  // False: always the named file (as on a file system without unnamed ones).
  bool unnamedTemporary = true;
};

ExpandResult ExpandFile(const std::string& source, const std::string& target, mode_t mode, ExpandOptions options = {});

// Removes what a copy of `target` stopped half way left beside it: a file
// of ours named after it with a temporary suffix (also without the leading
// dot, as earlier versions named them), never made readable by others.
void RemoveStrays(const std::string& target);

}  // namespace vorn::install
