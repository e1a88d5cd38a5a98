#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace vorn {

class PbxLink;

// The read and write time-outs the port runs with: a read returns at once
// with what the driver holds, writes have no time-out. On Linux the device
// gets them as "reads return at once"; the record stays so the guard bytes
// keep their place around it.
struct CommTimeouts {
  std::uint32_t readIntervalTimeout = 0xFFFFFFFFu;
  std::uint32_t readTotalTimeoutMultiplier = 0;
  std::uint32_t readTotalTimeoutConstant = 0;
  std::uint32_t writeTotalTimeoutMultiplier = 0;
  std::uint32_t writeTotalTimeoutConstant = 0;
};

// The one serial port to the PBX: chosen and configured from the settings,
// reopened whenever the link layer wants a fresh start, written to, checked
// for line errors. Every failure is reported in words that name the step and
// the port. It knows nothing of frames.
//
// GUI thread only.
class SerialPort {
 public:
  SerialPort(PbxLink& link, std::unique_ptr<platform::SerialDevice> device);

  // Empties the transmit queue, (re)opens the port named in [Serial] "Porta"
  // (searching COM1..COM8 when it is empty), takes the line settings from the
  // settings file and resets the link. 1 when a port is open, 0 otherwise.
  int OpenSerialPort();
  // Closes the port if open and opens and configures `portName` again with
  // `lineSettings`. Failures go to the error alarm.
  void ReopenSerialPort();
  // Writes count bytes; 1 when the write took at least one byte, 0 otherwise
  // (also with no port). A failing write reopens the port and is tried again,
  // three times in all.
  int SerialWrite(const std::uint8_t* bytes, int count);
  // Reads and clears the driver's error word; a word holding exactly one of
  // the known error bits reopens the port.
  void CheckSerialErrors();
  // The error alarm with the caption detail "Porta Serial".
  void ShowSerialError(const std::string& text);

  bool IsOpen() const { return commHandle->IsOpen(); }
  // Bytes the driver holds, at most maxBytes, without waiting; 0 when none
  // or on a read error.
  int Read(std::uint8_t* buffer, int maxBytes);
  // Shutdown: closes the port for good; later reopen requests do nothing.
  void CloseForExit();
  // The server is ending: the port was closed for good.
  bool closedForExit() const { return closedForExit_; }

  std::string portName = "COM1";

  // Kept in this order and with one access level, so that each guard byte
  // lies between its neighbours.
  CommTimeouts commTimeouts;
  std::uint8_t flag8 = 0x55;
  std::unique_ptr<platform::SerialDevice> commHandle;  // the port; never null
  std::uint8_t flag7 = 0x55;
  platform::SerialLineSettings lineSettings;
  std::uint8_t flag6 = 0x55;

 private:
  // Opens portName without configuring it; 0 or the error number.
  int OpenDevice();
  void ReportStep(const char* step, int error);
  void ApplyLineSettingsFromFile();
  // The log hears of an open that failed; a reopen that keeps failing the
  // same way (the link-down timer retries every second) is said once.
  void LogOpenFailure(int error, bool reopen);


  PbxLink& link_;
  bool closedForExit_ = false;
  int lastLoggedOpenError_ = 0;  // 0: the last open succeeded
};

// Line-setting texts of the settings file, as OpenSerialPort reads them.
// Values outside the lists fall back to the key's default (19200 baud, one
// stop bit); any parity text other than the four names is space parity.
std::uint32_t SerialSpeedOf(const std::string& text);
std::uint8_t SerialParityOf(const std::string& text);
std::uint8_t SerialStopBitsOf(const std::string& text);

}  // namespace vorn
