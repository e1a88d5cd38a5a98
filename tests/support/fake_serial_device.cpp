/*
 * Plays a serial port from memory: the test sets errors and input, the code under test calls the
 * device, and the test reads back the log and the written bytes. Opening, closing and setup go
 * through Step, which logs the outcome and returns the chosen error number. Reads and writes leave
 * no log line. After MakeWatchable, a socket pair mirrors whether input waits, so a poll loop can
 * watch the port.
 */
#include "tests/support/fake_serial_device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::test {

int FakeSerialDevice::Count(const std::string& prefix) const {
  int n = 0;
  for (const auto& l : log) {
    // The prefix "open COM1" also counts "open COM1 fail 2" and "open COM10".
    if (l.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

int FakeSerialDevice::Step(const char* name, int error) {
  if (error != 0) {
    log.push_back(std::string(name) + " fail " + std::to_string(error));
    lastError_ = error;
    return error;
  }
  log.push_back(name);
  return 0;
}

int FakeSerialDevice::Open(const std::string& portName) {
  if (open_) return Step(("open " + portName).c_str(), EBUSY);
  auto it = openErrors.find(portName);
  const int error = it == openErrors.end() ? 0 : it->second;
  if (Step(("open " + portName).c_str(), error) != 0) return error;
  open_ = true;
  openName = portName;
  // The first successful open yields handle 4, the next 5, so a reopened port can be told from the
  // one before.
  ++handle_;
  return 0;
}

int FakeSerialDevice::Close() {
  if (!open_) return 0;
  // Like the real device: the descriptor is gone even when close reports an error.
  open_ = false;
  openName.clear();
  if (failCloses > 0) {
    --failCloses;
    return Step("close", closeError);
  }
  return Step("close", 0);
}

int FakeSerialDevice::GetState(platform::SerialLineSettings& settings) {
  // A call on a closed port leaves neither a log line nor a new last error.
  if (!open_) return EBADF;
  const int e = Step("getstate", getStateError);
  if (e == 0) settings = driverState;
  return e;
}

int FakeSerialDevice::SetupQueues(std::uint32_t inBytes, std::uint32_t outBytes) {
  if (!open_) return EBADF;
  return Step(("setup " + std::to_string(inBytes) + " " + std::to_string(outBytes)).c_str(), setupError);
}

int FakeSerialDevice::SetState(const platform::SerialLineSettings& settings) {
  if (!open_) return EBADF;
  const int e = Step("setstate", setStateError);
  if (e == 0) applied = settings;
  return e;
}

int FakeSerialDevice::SetReceiveEventMask() {
  if (!open_) return EBADF;
  return Step("mask", maskError);
}

int FakeSerialDevice::SetReadsReturnAtOnce() {
  if (!open_) return EBADF;
  return Step("timeouts", timeoutsError);
}

std::uint32_t FakeSerialDevice::ClearErrors() {
  if (!open_) return 0;
  log.push_back("clear");
  if (errorWords.empty()) return 0;
  const std::uint32_t w = errorWords.front();
  errorWords.pop_front();
  return w;
}

FakeSerialDevice::~FakeSerialDevice() {
  for (int fd : pair_)
    if (fd >= 0) ::close(fd);
}

void FakeSerialDevice::MakeWatchable() {
  if (pair_[0] >= 0) return;
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair_);
  // Bytes fed before the pair existed could not mark it readable, so that is made up for here.
  SetReadable(!input.empty());
}

void FakeSerialDevice::SetReadable(bool readable) {
  // Acting only on a change keeps at most one marker byte in the pair.
  if (pair_[0] < 0 || readable == readable_) return;
  readable_ = readable;
  if (readable) {
    const char b = 0;
    const ssize_t n = ::write(pair_[1], &b, 1);
    (void)n;
  } else {
    char b[16];
    while (::read(pair_[0], b, sizeof b) > 0) {
    }
  }
}

// The next Read that leaves the queue empty takes the mark back.
void FakeSerialDevice::SignalReadableWithoutBytes() { SetReadable(true); }

void FakeSerialDevice::BlockWrites(bool blocked) {
  writeReturns = blocked ? 0 : -1;
  if (pair_[0] < 0) return;
  char chunk[4096] = {};
  if (blocked) {
    // Fill the descriptor's send buffer, which nobody reads: no room, so no
    // "writable" either.
    while (::write(pair_[0], chunk, sizeof chunk) > 0) {
    }
  } else {
    // Draining the far end makes room again; the readable marker travels the other way and is
    // untouched.
    while (::read(pair_[1], chunk, sizeof chunk) > 0) {
    }
  }
}

void FakeSerialDevice::Feed(const std::vector<std::uint8_t>& bytes) {
  input.insert(input.end(), bytes.begin(), bytes.end());
  SetReadable(!input.empty());
}

int FakeSerialDevice::Read(std::uint8_t* buffer, int maxBytes) {
  if (!open_) {
    lastError_ = EBADF;
    return -1;
  }
  // Runs before the queue is looked at, so bytes it feeds can be returned by this same read.
  if (onRead) onRead();
  int n = 0;
  const int limit = readLimit > 0 && readLimit < maxBytes ? readLimit : maxBytes;
  while (n < limit && !input.empty()) {
    buffer[n++] = input.front();
    input.pop_front();
  }
  SetReadable(!input.empty());
  return n;
}

int FakeSerialDevice::Write(const std::uint8_t* bytes, int count) {
  if (!open_) {
    lastError_ = EBADF;
    return -1;
  }
  if (failWrites > 0) {
    --failWrites;
    lastError_ = EIO;
    return -1;
  }
  // With 10 bytes offered, writeReturns 4 takes 4, 0 takes none and skips onWrite, and -1 or 20
  // takes all 10.
  const int n = writeReturns >= 0 && writeReturns < count ? writeReturns : count;
  written.insert(written.end(), bytes, bytes + n);
  if (onWrite && n > 0) onWrite(bytes, n);
  return n;
}

}  // namespace vorn::test
