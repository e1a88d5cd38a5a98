/*
 * Looks for a folder that holds the given program, one step per turn of the event loop. Start
 * resets the state and queues the root; Step checks the install folder first, then takes folders
 * from the back of pending_, tests them with Holds and queues their subfolders. A match, a stop or
 * an empty queue leads to Finish, which ends the timer and reports once.
 */
#include "install/folder_search.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>

#include "install/install_paths.h"

namespace vorn::install {

FolderSearch::~FolderSearch() {
  if (timer_) loop_.KillTimer(timer_);
}

// The stop flag is kept by address and must outlive the search. A search still running is dropped
// without its callback being called.
void FolderSearch::Start(const std::string& driveRoot, const std::string& installFolder,
                         const std::string& programName, const bool& stopFlag, Done done) {
  if (timer_) loop_.KillTimer(timer_);
  stop_ = &stopFlag;
  program_ = programName;
  installFolder_ = WithSlash(installFolder);
  checkedInstallFolder_ = false;
  done_ = std::move(done);
  searched_ = 0;
  pending_.clear();
  const std::string root = WithSlash(driveRoot);
  struct stat st {};
  device_ = ::lstat(root.c_str(), &st) == 0 ? st.st_dev : 0;
  pending_.push_back(root);
  timer_ = loop_.SetTimer(0, [this] { Step(); });
}

bool FolderSearch::Holds(const std::string& folder) const {
  struct stat st {};
  const std::string path = folder + program_;
  // With lstat a symlink to the program does not count, only a regular file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void FolderSearch::Finish(bool found, const std::string& folder) {
  loop_.KillTimer(timer_);
  timer_ = 0;
  pending_.clear();
  // The callback is moved out of the member first, so it can start a new search without replacing
  // the function that is running.
  Done done = std::move(done_);
  if (done) done(found, folder);
}

void FolderSearch::Step() {
  if (*stop_) return Finish(false, {});
  if (!checkedInstallFolder_) {
    checkedInstallFolder_ = true;
    if (Holds(installFolder_)) return Finish(true, installFolder_);
    return;
  }
  if (pending_.empty()) return Finish(false, {});
  const std::string folder = pending_.back();
  pending_.pop_back();
  ++searched_;
  struct stat st {};
  // The folder is examined again because it may have changed since it was queued. The device test
  // keeps the search out of other mounted file systems.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device_) return;
  if (Holds(folder)) return Finish(true, folder);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;  // a folder that cannot be entered is skipped
  std::vector<std::string> children;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // Only names without an extension, as the search pattern "*." lists them.
    if (name.empty() || name[0] == '.' || name.find('.') != std::string::npos) continue;
    // The 2 leaves room for the slash and the terminating zero.
    if (folder.size() + name.size() + 2 >= PATH_MAX) continue;
    const std::string child = folder + name + "/";
    struct stat cst {};
    // The trailing slash is cut off because lstat would otherwise follow a symlink to its folder;
    // without it the link itself is seen and skipped.
    if (::lstat(child.substr(0, child.size() - 1).c_str(), &cst) != 0 || !S_ISDIR(cst.st_mode)) continue;
    children.push_back(child);
  }
  ::closedir(dir);
  // The listing order of the file system is arbitrary; a sorted one makes
  // the search the same on every run.
  std::sort(children.begin(), children.end(), std::greater<>());
  // The order is descending because the next folder comes from the back: of "a/" and "b/", "b/"
  // goes in first and "a/" is searched first, with all its subfolders before "b/".
  pending_.insert(pending_.end(), children.begin(), children.end());
}

}  // namespace vorn::install
