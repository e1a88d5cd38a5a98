#include "capture/capture_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorn::capture {

CaptureWriter::CaptureWriter(std::string path, FileInfo info, CaptureLimits limits, Stopped stopped)
    : path_(std::move(path)), info_(std::move(info)), limits_(limits), onStopped_(std::move(stopped)) {
  AppendFileHeader(header_, info_);
  thread_ = std::thread([this] { Run(); });
}

CaptureWriter::~CaptureWriter() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool CaptureWriter::Push(const PacketView& packet) {
  if (stopped()) return false;
  std::vector<std::uint8_t> block;
  block.reserve(64 + packet.size + packet.comment.size());
  AppendPacket(block, packet);
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopped() || queuedBytes_ + block.size() > limits_.queueBytes) return false;
    queuedBytes_ += block.size();
    // The writer needs a nudge only when it has nothing in hand.
    wake = queue_.empty() && !busy_;
    queue_.push_back(std::move(block));
  }
  if (wake) wake_.notify_one();
  return true;
}

void CaptureWriter::WaitWritten() {
  std::unique_lock lock(mu_);
  written_.wait(lock, [this] { return (queue_.empty() && !busy_) || stopped(); });
}

void CaptureWriter::Stop(const std::string& why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Told before anyone waiting for the writes hears that they are over.
  if (onStopped_) onStopped_(why);
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    queue_.clear();
    queuedBytes_ = 0;
  }
  written_.notify_all();
}

bool CaptureWriter::WriteAll(const std::uint8_t* data, std::size_t n, std::string& why) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      why = std::strerror(w < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  fileBytes_ += n;
  return true;
}

bool CaptureWriter::Rotate(std::string& why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // FILE.(n-2) -> FILE.(n-1), ..., FILE -> FILE.1; the oldest is written over.
  for (int i = limits_.files - 1; i >= 1; --i) {
    const std::string from = i == 1 ? path_ : path_ + "." + std::to_string(i - 1);
    const std::string to = path_ + "." + std::to_string(i);
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      why = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
      return false;
    }
  }
  return StartFile(why);
}

bool CaptureWriter::StartFile(std::string& why) {
  // Who can read the link can read the numbers dialled: the owner only.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    why = "cannot open: " + std::string(std::strerror(errno));
    return false;
  }
  fileBytes_ = 0;
  filePackets_ = false;
  return WriteAll(header_.data(), header_.size(), why);
}

void CaptureWriter::Run() {
  std::string why;
  if (!StartFile(why)) {
    Stop(why);
    return;
  }
  std::deque<std::vector<std::uint8_t>> batch;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      busy_ = false;
      written_.notify_all();
      wake_.wait(lock, [this] { return !queue_.empty() || ending_; });
      if (queue_.empty()) return;  // ending, all written
      batch.swap(queue_);
      queuedBytes_ = 0;
      busy_ = true;
    }
    for (const auto& block : batch) {
      if (filePackets_ && fileBytes_ + block.size() > limits_.fileBytes && !Rotate(why)) return Stop(why);
      if (!WriteAll(block.data(), block.size(), why)) return Stop(why);
      filePackets_ = true;
    }
    batch.clear();
  }
}

}  // namespace vorn::capture
