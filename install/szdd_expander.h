#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vorn::install {

// Expands one file of the medium (SZDD, as the compress tool writes it) into
// `target`; a source that is not compressed is copied unchanged. The bytes
// go to a new file beside the target, which takes the target's place only
// once they are all written, so a failure leaves the old target whole and
// no truncated file behind.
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

ExpandResult ExpandFile(const std::string& source, const std::string& target, mode_t mode);

}  // namespace vorn::install
