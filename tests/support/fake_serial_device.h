#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace vorn::test {

// A serial device in memory: it records every call and every byte written,
// lets the test feed the bytes that reads return, and fails any step on
// demand with an error number.
//
// The log holds one line per call: "open COM1", "open COM2 fail 2",
// "close", "close fail 5", "getstate", "setup 4096 4096", "setstate",
// "mask", "timeouts", "clear".
class FakeSerialDevice : public platform::SerialDevice {
 public:
  // --- What the test arranges. ---
  // Error number for opening a port of this name (0 or missing: it opens).
  std::map<std::string, int> openErrors;
  // The next `failCloses` closes fail with closeError (the descriptor is
  // gone all the same, as with a real one).
  int failCloses = 0;
  int closeError = 5;
  // Error numbers of the steps; sticky until the test changes them.
  int getStateError = 0;
  int setupError = 0;
  int setStateError = 0;
  int maskError = 0;
  int timeoutsError = 0;
  // The next `failWrites` writes fail (-1); a write of `writeReturns` >= 0
  // takes that many bytes instead of all.
  int failWrites = 0;
  int writeReturns = -1;
  // Error words returned by ClearErrors, one per call; 0 once used up.
  std::deque<std::uint32_t> errorWords;
  // At most this many bytes per read (split reads); 0 = no limit.
  int readLimit = 0;
  // What GetState reports.
  platform::SerialLineSettings driverState;

  // Called at the start of each Read (a peer can produce bytes by time) and
  // after each successful Write with the bytes it took.
  std::function<void()> onRead;
  std::function<void(const std::uint8_t*, int)> onWrite;

  void Feed(const std::vector<std::uint8_t>& bytes);

  // Gives the port a descriptor that polls readable while fed bytes wait, as
  // a real port's does (without one, only the receive poll reads).
  void MakeWatchable();
  // The descriptor polls readable with nothing to read (a far side gone).
  void SignalReadableWithoutBytes();
  // A watchable port whose driver has no room: writes take nothing and the
  // descriptor does not poll writable, until unblocked.
  void BlockWrites(bool blocked);

  // --- What the test reads back. ---
  std::vector<std::string> log;
  std::vector<std::uint8_t> written;
  std::deque<std::uint8_t> input;
  platform::SerialLineSettings applied;  // last SetState
  std::string openName;                  // name of the open port
  int Count(const std::string& prefix) const;
  void ClearLog() { log.clear(); }

  // --- SerialDevice. ---
  int Open(const std::string& portName) override;
  int Close() override;
  bool IsOpen() const override { return open_; }
  long Handle() const override { return open_ ? handle_ : -1; }
  int GetState(platform::SerialLineSettings& settings) override;
  int SetupQueues(std::uint32_t inBytes, std::uint32_t outBytes) override;
  int SetState(const platform::SerialLineSettings& settings) override;
  int SetReceiveEventMask() override;
  int SetReadsReturnAtOnce() override;
  std::uint32_t ClearErrors() override;
  int Read(std::uint8_t* buffer, int maxBytes) override;
  int Write(const std::uint8_t* bytes, int count) override;
  int LastError() const override { return lastError_; }
  int Descriptor() const override { return open_ ? pair_[0] : -1; }

  ~FakeSerialDevice() override;

 private:
  void SetReadable(bool readable);

  int Step(const char* name, int error);

  bool open_ = false;
  long handle_ = 3;
  int lastError_ = 0;
  int pair_[2] = {-1, -1};
  bool readable_ = false;
};

}  // namespace vorn::test
