#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/pcapng.h"

namespace vorn::capture {

struct CaptureLimits {
  // A file grows to about this size, then the next one starts: FILE is the
  // newest, FILE.1 the one before, up to FILE.(files - 1).
  std::uint64_t fileBytes = 16u << 20;
  int files = 10;
  // Blocks waiting for the disk; past this, packets are dropped.
  std::size_t queueBytes = 4u << 20;
};

// Writes a capture into a rotating set of pcapng files on a thread of its
// own, so whoever records never waits for the disk. Each file starts with
// the section header and interface block. The recorder's Push only appends
// the packet's block to a bounded buffer under a short mutex: a packet that
// does not fit is dropped and Push says so. The writer takes what gathered
// at most kBatchDelayMs after the first of it (sooner once kBatchBytes are
// there), so a busy link costs the recorder one wake-up of the writer per
// batch, not one per packet. Any failure to open, write or rotate (a full
// disk, a folder that went away) stops the capture for good: the queue is
// dropped, `stopped` is told once (on the writer thread) and later pushes
// are refused at once. A capture left by an earlier run becomes FILE.1 and
// so on, as at a rotation. Only a file is rotated: a device or a FIFO is
// written on, never renamed.
class CaptureWriter {
 public:
  using Stopped = std::function<void(const std::string& why)>;
  static constexpr std::size_t kBatchBytes = 16 * 1024;
  static constexpr int kBatchDelayMs = 100;

  CaptureWriter(std::string path, FileInfo info, CaptureLimits limits, Stopped stopped);
  // Writes what is queued, then ends the thread.
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // One packet; false when dropped (the queue is full, or the capture stopped).
  bool Push(const PacketView& packet);
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  const std::string& path() const { return path_; }

  // Blocks until everything pushed so far is written (or the capture
  // stopped). For tests and the orderly end.
  void WaitWritten();

 private:
  void Run();
  // Writes a batch of whole blocks, starting the next file between two
  // blocks where the current one would grow past its size.
  bool WriteBatch(const std::vector<std::uint8_t>& batch, std::string& why);
  // On the writer thread: the file opened afresh (after rotating), its header written.
  bool StartFile(std::string& why);
  bool WriteAll(const std::uint8_t* data, std::size_t n, std::string& why);
  bool Rotate(std::string& why);
  void Stop(const std::string& why);

  const std::string path_;
  const FileInfo info_;
  const CaptureLimits limits_;
  Stopped onStopped_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::vector<std::uint8_t> pending_;  // whole blocks, one after the other
  bool busy_ = false;   // the writer holds blocks taken from pending_
  bool flush_ = false;  // someone waits for what is pending: no batch delay
  bool ending_ = false;
  std::atomic<bool> stopped_{false};

  // Writer thread only.
  int fd_ = -1;
  std::uint64_t fileBytes_ = 0;
  bool filePackets_ = false;
  bool rotates_ = false;  // FILE is a file, not a device or a FIFO
  std::vector<std::uint8_t> header_;

  std::thread thread_;
};

}  // namespace vorn::capture
