#include "platform/signal_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vorn::platform {

namespace {
// The handler can only reach a descriptor through a global.
int gSignalPipe[2] = {-1, -1};

// SIGHUP is the service manager's reload (and a closed terminal's hang-up):
// left to its default, the process would die with the PBX still offering it
// queue calls.
constexpr int kBridgedSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  const ssize_t n = ::write(gSignalPipe[1], &b, 1);
  (void)n;
}
}  // namespace

SignalBridge::SignalBridge(EventLoop& loop, std::function<void(int)> onSignal)
    : loop_(loop), onSignal_(std::move(onSignal)) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  watch_ = loop_.WatchFd(gSignalPipe[0], kFdRead, [this](unsigned) {
    unsigned char b;
    while (::read(gSignalPipe[0], &b, 1) == 1) {
      if (onSignal_) onSignal_(b);
    }
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kBridgedSignals) sigaction(sig, &sa, nullptr);
}

SignalBridge::~SignalBridge() {
  for (int sig : kBridgedSignals) signal(sig, SIG_DFL);
  if (watch_) loop_.UnwatchFd(watch_);
  for (int& fd : gSignalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace vorn::platform
