#include "capture/capture_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vorn::capture {

namespace {

// Only files are rotated: a device or a FIFO (/dev/null, a pipe to a
// reader) is written on and never renamed.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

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
  // Encoded outside the lock, into a buffer that keeps its room.
  thread_local std::vector<std::uint8_t> block;
  block.clear();
  AppendPacket(block, packet);
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    const std::size_t before = pending_.size();
    if (stopped() || before + block.size() > limits_.queueBytes) return false;
    pending_.insert(pending_.end(), block.begin(), block.end());
    // The writer sleeps until the first block of a batch, and waits for
    // more only up to a batch's size.
    wake = (before == 0 && !busy_) || (before < kBatchBytes && pending_.size() >= kBatchBytes);
  }
  if (wake) wake_.notify_one();
  return true;
}

void CaptureWriter::WaitWritten() {
  std::unique_lock lock(mu_);
  flush_ = true;
  wake_.notify_one();
  written_.wait(lock, [this] { return (pending_.empty() && !busy_) || stopped(); });
}

void CaptureWriter::Stop(const std::string& why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Told before anyone waiting for the writes hears that they are over.
  if (onStopped_) onStopped_(why);
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    pending_.clear();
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
  rotates_ = IsRegularFile(path_);
  fileBytes_ = 0;
  filePackets_ = false;
  return WriteAll(header_.data(), header_.size(), why);
}

bool CaptureWriter::WriteBatch(const std::vector<std::uint8_t>& batch, std::string& why) {
  std::size_t from = 0;
  std::size_t at = 0;
  while (at < batch.size()) {
    const std::size_t length = batch[at + 4] | (batch[at + 5] << 8) | (batch[at + 6] << 16) |
                               (static_cast<std::size_t>(batch[at + 7]) << 24);
    if (filePackets_ && rotates_ && fileBytes_ + (at - from) + length > limits_.fileBytes) {
      if (!WriteAll(batch.data() + from, at - from, why) || !Rotate(why)) return false;
      from = at;
    }
    filePackets_ = true;
    at += length;
  }
  return WriteAll(batch.data() + from, batch.size() - from, why);
}

void CaptureWriter::Run() {
  std::string why;
  // A capture of an earlier run is kept: it becomes FILE.1.
  if (IsRegularFile(path_) ? !Rotate(why) : !StartFile(why)) {
    Stop(why);
    return;
  }
  std::vector<std::uint8_t> batch;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      busy_ = false;
      written_.notify_all();
      wake_.wait(lock, [this] { return !pending_.empty() || ending_; });
      if (pending_.empty()) return;  // ending, all written
      wake_.wait_for(lock, std::chrono::milliseconds(kBatchDelayMs),
                     [this] { return pending_.size() >= kBatchBytes || ending_ || flush_; });
      batch.swap(pending_);
      flush_ = false;
      busy_ = true;
    }
    if (!WriteBatch(batch, why)) return Stop(why);
    batch.clear();
  }
}

}  // namespace vorn::capture
