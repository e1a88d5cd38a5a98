#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vorn::platform {

// Line settings in the terms the settings file and the server use (Windows
// numbering of parity and stop bits).
struct SerialLineSettings {
  enum Parity : std::uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
  enum StopBits : std::uint8_t { kOne = 0, kOneAndHalf = 1, kTwo = 2 };

  std::uint32_t baudRate = 19200;
  std::uint8_t byteSize = 8;
  std::uint8_t parity = kNone;
  std::uint8_t stopBits = kOne;
  bool parityCheck = true;
  bool ctsFlow = false;
  bool dsrFlow = false;
  bool xonXoff = false;
  bool dtrOn = true;
  bool rtsOn = true;
};

// Bits of the error word that ClearErrors returns.
constexpr std::uint32_t kCeRxOver = 0x0001;
constexpr std::uint32_t kCeOverrun = 0x0002;
constexpr std::uint32_t kCeRxParity = 0x0004;
constexpr std::uint32_t kCeFrame = 0x0008;
constexpr std::uint32_t kCeBreak = 0x0010;
constexpr std::uint32_t kCeTxFull = 0x0100;
constexpr std::uint32_t kCeIoe = 0x0400;
constexpr std::uint32_t kCeMode = 0x8000;

// One serial port, opened exclusively. Calls that can fail return 0 or an
// error number (errno on Linux), so the caller can name the failing step.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  virtual int Open(const std::string& portName) = 0;
  virtual int Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual long Handle() const = 0;  // shown in the close-failure text

  virtual int GetState(SerialLineSettings& settings) = 0;
  virtual int SetupQueues(std::uint32_t inBytes, std::uint32_t outBytes) = 0;
  virtual int SetState(const SerialLineSettings& settings) = 0;
  virtual int SetReceiveEventMask() = 0;
  // Reads return at once with what the driver holds.
  virtual int SetReadsReturnAtOnce() = 0;

  // Reads and clears the driver's error word (0 when it keeps none).
  virtual std::uint32_t ClearErrors() = 0;
  // Bytes read (0 when none are waiting), or -1.
  virtual int Read(std::uint8_t* buffer, int maxBytes) = 0;
  // Bytes the driver took at once (0 when it has no room), or -1. Never
  // waits.
  virtual int Write(const std::uint8_t* bytes, int count) = 0;
  // A descriptor that polls writable when the driver takes more, or -1.
  virtual int Descriptor() const { return -1; }
  virtual int LastError() const = 0;
  // Why `portName` did not open, for the log: the port, the device behind
  // it, the error's text and what usually helps, e.g.
  // "COM1 → /dev/ttyUSB0: Permission denied (add the user to the group dialout)".
  virtual std::string DescribeOpenFailure(const std::string& portName, int error) const;
  // The device behind `portName`, for the log ("COM1 → /dev/pts/3").
  virtual std::string DescribePort(const std::string& portName) const { return portName; }
};

std::unique_ptr<SerialDevice> MakePosixSerialDevice();

}  // namespace vorn::platform
