#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pbx/guard_byte.h"
#include "platform/event_loop.h"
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
// Writes never wait: the port takes what the driver has room for, and the
// caller hears when it takes more (WhenWritable).
//
// When the start-up found no port by searching, every reopen searches
// again, COM1 to COM8, until one opens; that one is stored, as the first
// search would have stored it.
//
// GUI thread only.
class SerialPort {
 public:
  SerialPort(PbxLink& link, std::unique_ptr<platform::SerialDevice> device);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Empties the transmit queue, (re)opens the port named in [Serial] "Porta"
  // (searching COM1..COM8 when it is empty), takes the line settings from the
  // settings file and resets the link. 1 when a port is open, 0 otherwise.
  int OpenSerialPort();
  // Closes the port if open and opens and configures `portName` again with
  // `lineSettings` (or searches again, see above). Failures go to the error
  // alarm.
  void ReopenSerialPort();
  // Writes count bytes; 1 when the write took at least one byte, 0 otherwise
  // (also with no port). A failing write reopens the port and is tried again,
  // three times in all.
  int SerialWrite(const std::uint8_t* bytes, int count);
  // Writes what the port takes at once of count bytes: the number taken (0
  // when the driver has no room), or -1 when there is no port or the write
  // failed three times, with a reopen after each failure.
  int WriteSome(const std::uint8_t* bytes, int count);
  // Runs `resume` once, from the loop, when the open port can take more.
  // Replaces an earlier request; dropped when the port closes. A port
  // without a descriptor to watch (a test's) leaves it to the caller's timer.
  void WhenWritable(std::function<void()> resume);
  // A WhenWritable request waits on the port's descriptor.
  bool writesWatched() const { return writeWatch_ != 0; }
  // Whether bytes from the PBX are read as soon as they arrive (a watch on
  // the open port's descriptor) rather than by the receive path's read poll.
  bool readsWatched() const { return readWatch_ != 0; }
  // The port said it had bytes and a read found none (a far side gone, a
  // device that polls readable for good): reads are left to the receive
  // path's 10 ms read poll until the next reopen, so a descriptor that stays
  // readable cannot spin the loop.
  void StopWatchingReads();
  // Reads and clears the driver's error word; a word holding exactly one of
  // the known error bits reopens the port. True when it did.
  bool CheckSerialErrors();
  // The error alarm with the caption detail "Porta Serial".
  void ShowSerialError(const std::string& text);

  bool IsOpen() const { return records_.commHandle->IsOpen(); }
  // Bytes the driver holds, at most maxBytes, without waiting; 0 when none
  // or on a read error.
  int Read(std::uint8_t* buffer, int maxBytes);
  // Shutdown: closes the port for good; later reopen requests do nothing.
  void CloseForExit();
  // The server is ending: the port was closed for good.
  bool closedForExit() const { return closedForExit_; }

  // The name shown and reopened ("COM1" at start).
  const std::string& portName() const { return portName_; }
  // Reopens search COM1..COM8 (the start-up's search found nothing).
  bool searching() const { return searching_; }
  const platform::SerialLineSettings& lineSettings() const { return records_.lineSettings; }
  platform::SerialDevice& device() { return *records_.commHandle; }

  GuardByte& guard6() { return records_.flag6; }
  GuardByte& guard7() { return records_.flag7; }
  GuardByte& guard8() { return records_.flag8; }

 private:
  // Opens portName without configuring it; 0 or the error number.
  int OpenDevice();
  // Tries COM1..COM8 in turn; the name of the one that opened stays in
  // portName_ (stored under "Porta"), else portName_ is as before.
  // Tries COM1 to COM8 in turn; `reopen` when a reopen searches again.
  bool Search(bool reopen);
  // The log's lines for the port: a failed open (a reopen that keeps
  // failing the same way only once), and the port open again.
  void LogOpenFailure(int error, bool reopen);
  void LogOpened(bool reopened);
  // Closes the device (the write watch first); 0 or the error number.
  int CloseDevice();
  void DropWriteWatch();
  // The read watch goes, without a word to the receive path (destruction).
  void DropReadWatch();
  // Bytes are read the moment they arrive: what the PBX sends is answered
  // and passed on without waiting for the next poll.
  void WatchReads();
  void ReportStep(const char* step, int error);
  void ApplyLineSettingsFromFile();
  // An alarm that the port did not open, kept until a port opens: then it
  // is no longer so, and an alarm still open with it is withdrawn.
  void ReportOpenFailure(const char* caption, const std::string& text);
  void WithdrawOpenFailures();

  PbxLink& link_;
  std::string portName_ = "COM1";
  bool searching_ = false;
  int lastLoggedOpenError_ = 0;  // 0: the last open succeeded
  // The open failures reported since the last open: a few distinct texts,
  // one per port name tried.
  std::vector<std::pair<std::string, std::string>> openFailureAlarms_;
  bool closedForExit_ = false;

  // One record, so that each guard byte lies between its neighbours.
  struct Records {
    CommTimeouts commTimeouts;
    GuardByte flag8;
    std::unique_ptr<platform::SerialDevice> commHandle;  // the port; never null
    GuardByte flag7;
    platform::SerialLineSettings lineSettings;
    GuardByte flag6;
  } records_;

  platform::FdWatch writeWatch_ = 0;
  platform::FdWatch readWatch_ = 0;
  std::function<void()> resume_;
};

// Line-setting texts of the settings file, as OpenSerialPort reads them.
// Values outside the lists fall back to the key's default (19200 baud, one
// stop bit); any parity text other than the four names is space parity.
std::uint32_t SerialSpeedOf(const std::string& text);
std::uint8_t SerialParityOf(const std::string& text);
std::uint8_t SerialStopBitsOf(const std::string& text);

}  // namespace vorn
