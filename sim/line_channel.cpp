/*
 * Cuts the bytes of each read into lines, runs each line through the executor and writes its reply
 * before going on to the next. An unfinished line stays in pending_ between calls, so a command
 * may arrive in pieces.
 */
#include "sim/line_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::sim {

namespace {

// A reader that stops reading gets this long before its replies are given up.
constexpr int kReplyWaitMs = 500;

}  // namespace

bool LineChannel::ReadAndExecute(const Executor& execute) {
  char buf[4096];
  const ssize_t n = ::read(in_, buf, sizeof buf);
  // An interrupted or empty read leaves the channel open.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  for (ssize_t i = 0; i < n; ++i) {
    const char c = buf[i];
    if (c == '\n') {
      if (skipping_) {
        skipping_ = false;
        if (!Reply("error line too long")) return false;
      } else {
        const std::string reply = execute(pending_);
        if (!reply.empty() && !Reply(reply)) return false;
      }
      pending_.clear();
      continue;
    }
    if (skipping_) continue;
    // The 8193rd byte of a line discards what was collected; the rest is swallowed until the
    // newline, which brings the error reply.
    if (pending_.size() >= kMaxLine) {
      skipping_ = true;
      pending_.clear();
      continue;
    }
    pending_ += c;
  }
  return true;
}

bool LineChannel::Reply(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = socket_ ? ::send(out_, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                              : ::write(out_, text.data() + done, text.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      // The wait starts afresh whenever the descriptor is full again, so a slow reader that keeps
      // reading is not given up.
      pollfd p{out_, POLLOUT, 0};
      if (::poll(&p, 1, kReplyWaitMs) > 0) continue;
    }
    return false;
  }
  return true;
}

}  // namespace vorn::sim
