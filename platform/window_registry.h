#pragma once
#include <functional>
#include <string>

#include "platform/event_loop.h"

namespace vorn::platform {

// Finding a top-level window by its title across the processes of one user.
// A process that shows a window claims its title: it listens on a
// Unix-domain socket named after the title in the runtime folder. Others find
// the window by connecting, and ask it to show, restore and take the focus.
class WindowRegistry {
 public:
  explicit WindowRegistry(EventLoop& loop);
  ~WindowRegistry();
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Claims `title` for this process. Returns false when a live process holds
  // it already. Requests to show the window come to `onActivate`, on the loop
  // thread.
  bool Claim(const std::string& title, std::function<void()> onActivate);
  void Release();

  // Is a window with this title shown by some process?
  static bool WindowExists(const std::string& title);
  // Asks the process that shows it to bring it forward. False when none does.
  static bool ActivateWindow(const std::string& title);

  static std::string SocketPath(const std::string& title);

 private:
  void OnConnection();

  EventLoop& loop_;
  int fd_ = -1;
  FdWatch watch_ = 0;
  std::string path_;
  std::function<void()> onActivate_;
};

}  // namespace vorn::platform
