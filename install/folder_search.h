#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace vorn::install {

// The search for a previous installation: first the install folder, then
// the drive from its root, depth first, one folder per turn of the loop so
// that the page's buttons work meanwhile. It never follows a symlink, stays
// on the root's file system and skips names that begin with a dot or have
// an extension. The stop flag is read before every folder; a stopped search
// ends as not found.
class FolderSearch {
 public:
  using Done = std::function<void(bool found, const std::string& folder)>;

  explicit FolderSearch(platform::EventLoop& loop) : loop_(loop) {}
  ~FolderSearch();
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;

  // `done` runs from the loop, never inside Start; the folder ends in '/'.
  void Start(const std::string& driveRoot, const std::string& installFolder, const std::string& programName,
             const bool& stopFlag, Done done);
  bool running() const { return timer_ != 0; }
  std::size_t foldersSearched() const { return searched_; }

 private:
  void Step();
  void Finish(bool found, const std::string& folder);
  bool Holds(const std::string& folder) const;

  platform::EventLoop& loop_;
  platform::TimerHandle timer_ = 0;
  const bool* stop_ = nullptr;
  std::string program_;
  std::string installFolder_;
  bool checkedInstallFolder_ = false;
  dev_t device_ = 0;
  std::vector<std::string> pending_;  // folders still to search, the next at the back
  std::size_t searched_ = 0;
  Done done_;
};

}  // namespace vorn::install
