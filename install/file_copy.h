#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace vorn::install {

// One file of the medium and where it goes: the first target, else (a
// library whose system folder takes nothing) the second.
struct CopyItem {
  std::string name;  // as on the medium
  std::string source;
  std::string firstTarget;
  std::string secondTarget;  // empty: none
  mode_t mode = 0644;
  bool isServer = false;
};

// The file list for the chosen server: the program into the install folder
// (mode 0755, its own name), then every library of the medium into the
// system folder, else the install folder.
std::vector<CopyItem> BuildFileList(const std::string& sourceFolder, const std::string& serverExecutable,
                                    const std::string& installFolder, const std::string& systemFolder);

// The copy of the file list, one file per turn of the loop so that the
// page's buttons work meanwhile. The stop flag is read before each file:
// files not yet begun are then skipped and their targets left untouched.
class FileCopy {
 public:
  struct Events {
    std::function<void(const std::string& name)> fileStarted;
    // No target of this file could be created.
    std::function<void(const CopyItem&)> cannotInstall;
    // A message box the page shows; the copy goes on once `goOn` is called
    // (when the box is answered).
    std::function<void(const std::string& text, const std::string& caption, std::function<void()> goOn)> message;
    // The list is done; `serverInstalled` says whether the server program is in place.
    std::function<void(bool serverInstalled)> done;
  };

  explicit FileCopy(platform::EventLoop& loop) : loop_(loop) {}
  ~FileCopy();
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  // Creates the install folder (and its parents), then copies from the loop.
  void Start(const std::string& installFolder, std::vector<CopyItem> items, const bool& stopFlag, Events events);
  bool running() const { return timer_ != 0 || waiting_; }

 private:
  void Step();
  void Tell(const std::string& text, const std::string& caption);

  platform::EventLoop& loop_;
  platform::TimerHandle timer_ = 0;
  bool waiting_ = false;  // for a box to be answered
  const bool* stop_ = nullptr;
  std::vector<CopyItem> items_;
  std::size_t next_ = 0;
  bool serverInstalled_ = false;
  Events events_;
};

}  // namespace vorn::install
