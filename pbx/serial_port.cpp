#include "pbx/serial_port.h"

#include <cstdio>
#include <cstring>

#include "pbx/pbx_link.h"
#include "platform/log.h"

namespace vorn {

namespace {

constexpr const char* kSerialCaption = "Porta Serial";
constexpr const char* kPortUnavailableCaption = "Porta indisponível";
constexpr const char* kDefaultSpeed = "19200";
constexpr const char* kDefaultParity = "None";
constexpr const char* kDefaultStopBits = "1";
// "Porta" and the line-setting keys are read into buffers of ten characters.
constexpr std::size_t kKeyRoom = 10;
constexpr int kSearchAttempts = 8;
constexpr const char* kFirstSearched = "COM1";
constexpr int kWriteAttempts = 3;
constexpr std::uint32_t kDriverQueueBytes = 4096;

// A failure text: the port's name, then the numbers (as longs, "%ld").
template <typename... Numbers>
std::string Format(const char* fmt, const std::string& port, Numbers... numbers) {
  // A longer text is cut at 159 characters, still terminated.
  char text[160];
  std::snprintf(text, sizeof text, fmt, port.c_str(), static_cast<long>(numbers)...);
  return text;
}

// The whole word is compared, so zero, or two flags set at once, matches no case and gives false.
bool IsSingleKnownError(std::uint32_t word) {
  switch (word) {
    case platform::kCeRxOver:
    case platform::kCeOverrun:
    case platform::kCeRxParity:
    case platform::kCeFrame:
    case platform::kCeBreak:
    case platform::kCeTxFull:
    case platform::kCeIoe:
    case platform::kCeMode:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint32_t SerialSpeedOf(const std::string& text) {
  static constexpr const char* kSpeeds[] = {"110",   "300",   "600",   "1200",   "2400",   "4800",   "9600",  "14400",
                                            "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
  for (const char* s : kSpeeds) {
    // Only text equal to a listed speed is converted, so std::stoul cannot throw here; "9601"
    // falls through to 19200.
    if (text == s) return static_cast<std::uint32_t>(std::stoul(s));
  }
  return 19200;
}

std::uint8_t SerialParityOf(const std::string& text) {
  using S = platform::SerialLineSettings;
  if (text == "None") return S::kNone;
  if (text == "Even") return S::kEven;
  if (text == "Odd") return S::kOdd;
  if (text == "Mark") return S::kMark;
  // Anything but the four exact words ends here, so "even" in lower case also means space parity.
  return S::kSpace;
}

std::uint8_t SerialStopBitsOf(const std::string& text) {
  using S = platform::SerialLineSettings;
  if (text == "1") return S::kOne;
  if (text == "1.5") return S::kOneAndHalf;
  if (text == "2") return S::kTwo;
  return S::kOne;
}

SerialPort::SerialPort(PbxLink& link, std::unique_ptr<platform::SerialDevice> device) : link_(link) {
  records_.commHandle = std::move(device);
}

SerialPort::~SerialPort() {
  DropWriteWatch();
  DropReadWatch();
}

int SerialPort::OpenDevice() { return records_.commHandle->Open(portName_); }

int SerialPort::CloseDevice() {
  DropWriteWatch();
  DropReadWatch();
  const int error = records_.commHandle->Close();
  link_.rx.ReadWatchChanged();
  return error;
}

void SerialPort::DropWriteWatch() {
  if (writeWatch_ != 0) link_.loop.UnwatchFd(writeWatch_);
  writeWatch_ = 0;
  resume_ = nullptr;
}

void SerialPort::ShowSerialError(const std::string& text) { link_.screen.ShowErrorAlarm(kSerialCaption, text); }

void SerialPort::ReportOpenFailure(const char* caption, const std::string& text) {
  link_.screen.ShowErrorAlarm(caption, text);
  const std::pair<std::string, std::string> report(caption, text);
  for (const auto& r : openFailureAlarms_)
    if (r == report) return;
  openFailureAlarms_.push_back(report);
}

void SerialPort::WithdrawOpenFailures() {
  for (const auto& [caption, text] : openFailureAlarms_) link_.screen.WithdrawErrorAlarm(caption, text);
  openFailureAlarms_.clear();
}

void SerialPort::LogOpenFailure(int error, bool reopen) {
  // A port that keeps failing the same way on every reopen is said once.
  if (reopen && error == lastLoggedOpenError_) return;
  // Zero means that the last outcome logged was no failure, so this is read before the new error
  // is stored. A port failing on reopen with 5, 5, 2 logs "lost", nothing, then "cannot open".
  const bool wasOpen = lastLoggedOpenError_ == 0;
  lastLoggedOpenError_ = error;
  const std::string text = records_.commHandle->DescribeOpenFailure(portName_, error);
  platform::LogError(reopen && wasOpen ? "serial port lost, cannot reopen " + text : "cannot open serial port " + text);
}

void SerialPort::LogOpened(bool reopened) {
  lastLoggedOpenError_ = 0;
  const std::string port = records_.commHandle->DescribePort(portName_);
  if (reopened)
    platform::LogNotice("serial port " + port + " reopened");
  else
    platform::LogNotice("serial port " + port + " opened, " + std::to_string(records_.lineSettings.baudRate) + " baud");
}

void SerialPort::ReportStep(const char* step, int error) {
  platform::LogError(std::string(step) + " failed on serial port " + records_.commHandle->DescribePort(portName_) +
                     ": " + std::strerror(error));
  // The step becomes part of the format string, so it must not contain a percent sign.
  ShowSerialError(Format((std::string(step) + " da porta %s Erro:%ld").c_str(), portName_, error));
}

bool SerialPort::Search(bool reopen) {
  const std::string before = portName_;
  // Counting up the last character walks from COM1 to COM8, which works only while the number is a
  // single digit.
  portName_ = kFirstSearched;
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    const int error = OpenDevice();
    if (error == 0) {
      // The name found is stored, so the next start opens it directly instead of searching.
      link_.settings.WriteText(key::kSerial, key::kPorta, portName_);
      return true;
    }
    LogOpenFailure(error, reopen);
    // Only the eight names tried: a ninth would be a port nobody chose.
    if (attempt + 1 < kSearchAttempts) ++portName_.back();
  }
  portName_ = before;
  return false;
}

int SerialPort::OpenSerialPort() {
  // Whatever was queued belongs to the old port.
  link_.tx.AbandonForNewPort();
  link_.stream.eventSeqSynced = false;

  platform::SerialDevice& device = *records_.commHandle;
  const bool wasOpen = device.IsOpen();
  if (wasOpen) {
    const long handle = device.Handle();
    const int error = CloseDevice();
    if (error != 0) ShowSerialError(Format("Fechamento da porta %s hComm:%ld Erro:%ld", portName_, handle, error));
  }

  const std::string stored = link_.settings.ReadText(key::kSerial, key::kPorta, "", kKeyRoom);
  bool opened = false;
  searching_ = stored.empty();
  if (searching_) {
    portName_ = stored;
    opened = Search(false);
    searching_ = !opened;
  } else {
    portName_ = stored;
    const int error = OpenDevice();
    opened = error == 0;
    if (!opened) LogOpenFailure(error, false);
  }

  link_.screen.SetSerialPortField(portName_);
  link_.capture.PortOpened(wasOpen, opened);
  if (!opened) {
    ReportOpenFailure(kPortUnavailableCaption, stored);
    return 0;
  }
  WithdrawOpenFailures();

  device.GetState(records_.lineSettings);
  ApplyLineSettingsFromFile();
  LogOpened(false);
  // The link reset reopens the port with the new line settings.
  link_.rx.ResetPbxLink();
  return 1;
}

// Each text is written back as it was read, so a missing key appears in the file with its default.
// A text that is not recognised stays there too, although the line runs with the fallback value.
void SerialPort::ApplyLineSettingsFromFile() {
  Settings& s = link_.settings;
  platform::SerialLineSettings& line = records_.lineSettings;
  const std::string speed = s.ReadText(key::kSerial, key::kVelocidade, kDefaultSpeed, kKeyRoom);
  s.WriteText(key::kSerial, key::kVelocidade, speed);
  line.baudRate = SerialSpeedOf(speed);

  const std::string parity = s.ReadText(key::kSerial, key::kParidade, kDefaultParity, kKeyRoom);
  s.WriteText(key::kSerial, key::kParidade, parity);
  line.parity = SerialParityOf(parity);

  const std::string stop = s.ReadText(key::kSerial, key::kBitsDeParada, kDefaultStopBits, kKeyRoom);
  s.WriteText(key::kSerial, key::kBitsDeParada, stop);
  line.stopBits = SerialStopBitsOf(stop);

  // Link bytes such as 0xFE need all eight bits.
  line.byteSize = 8;
  line.parityCheck = true;
  line.ctsFlow = false;
  line.dsrFlow = false;
  // Software flow control would take 0x11 and 0x13 out of the data, and 0x11 is also a command
  // byte (pbxcmd::kLineParty).
  line.xonXoff = false;
  line.dtrOn = true;
  line.rtsOn = true;
}

void SerialPort::ReopenSerialPort() {
  if (closedForExit_) return;
  ++link_.counters.portReopens;
  link_.rx.PortReopened();

  platform::SerialDevice& device = *records_.commHandle;
  const bool wasOpen = device.IsOpen();
  if (wasOpen) {
    const long handle = device.Handle();
    const int error = CloseDevice();
    if (error != 0) {
      // A port that cannot be closed cannot be reopened either; nothing the
      // link does from here on could work.
      ShowSerialError(Format("Fechamento da porta %s hComm:%ld Erro:%ld", portName_, handle, error));
      link_.screen.EndProgram(0);
      return;
    }
  }

  const bool wasFailing = lastLoggedOpenError_ != 0;
  if (searching_) {
    if (!Search(true)) {
      link_.capture.PortOpened(wasOpen, false);
      // Still none of the eight: the same alarm as the start-up's search.
      ReportOpenFailure(kPortUnavailableCaption, "");
      return;
    }
    searching_ = false;
    link_.screen.SetSerialPortField(portName_);
    // The search found the port with the line settings the driver had;
    // take the file's, as the start-up would have.
    device.GetState(records_.lineSettings);
    ApplyLineSettingsFromFile();
  } else if (const int openError = OpenDevice(); openError != 0) {
    LogOpenFailure(openError, true);
    link_.capture.PortOpened(wasOpen, false);
    ReportOpenFailure(kSerialCaption, Format("Porta serial %s está bloqueada", portName_));
    return;
  }
  WithdrawOpenFailures();
  if (wasFailing) LogOpened(true);
  link_.capture.PortOpened(wasOpen, true);
  WatchReads();
  // No reader and writer events to create: the device is read and written
  // without waiting.
  int error = device.SetupQueues(kDriverQueueBytes, kDriverQueueBytes);
  if (error != 0) return ReportStep("SetupComm", error);
  error = device.SetState(records_.lineSettings);
  if (error != 0) return ReportStep("SetCommState", error);
  error = device.SetReceiveEventMask();
  if (error != 0) return ReportStep("SetCommMask", error);
  error = device.SetReadsReturnAtOnce();
  if (error != 0) return ReportStep("SetCommTimeouts", error);
  device.ClearErrors();
}

int SerialPort::WriteSome(const std::uint8_t* bytes, int count) {
  if (closedForExit_ || !IsOpen()) return -1;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    const int written = records_.commHandle->Write(bytes, count);
    if (written > 0) link_.capture.BytesToPbx(bytes, static_cast<std::size_t>(written));
    if (written > 0) link_.counters.bytesSent += static_cast<std::uint64_t>(written);
    if (written >= 0) return written;
    ReopenSerialPort();
    if (!IsOpen()) return -1;
  }
  return -1;
}

// A partial write counts as success; a caller that needs the exact number uses WriteSome.
int SerialPort::SerialWrite(const std::uint8_t* bytes, int count) { return WriteSome(bytes, count) > 0 ? 1 : 0; }

void SerialPort::WhenWritable(std::function<void()> resume) {
  const int fd = IsOpen() ? records_.commHandle->Descriptor() : -1;
  // Without an open port the request is dropped and resume is never called.
  if (fd < 0) return;
  // One request at a time: a newer one replaces the waiting one and uses the watch already set.
  resume_ = std::move(resume);
  if (writeWatch_ != 0) return;
  writeWatch_ = link_.loop.WatchFd(fd, platform::kFdWrite, [this](unsigned) {
    // Once per request: the watch goes, then the caller resumes (and may
    // ask again).
    std::function<void()> resume = std::move(resume_);
    // This clears resume_, which is why the function was moved out first. With writeWatch_ at
    // zero, the resumed caller can set a new watch.
    DropWriteWatch();
    if (resume) resume();
  });
}

void SerialPort::WatchReads() {
  const int fd = IsOpen() ? records_.commHandle->Descriptor() : -1;
  if (fd >= 0 && readWatch_ == 0)
    readWatch_ = link_.loop.WatchFd(fd, platform::kFdRead, [this](unsigned) { link_.rx.PortReadable(); });
  // A port without a descriptor is read by the receive path's poll.
  link_.rx.ReadWatchChanged();
}

void SerialPort::StopWatchingReads() {
  DropReadWatch();
  link_.rx.ReadWatchChanged();
}

void SerialPort::DropReadWatch() {
  if (readWatch_ != 0) link_.loop.UnwatchFd(readWatch_);
  readWatch_ = 0;
}

// True means that a reopen was tried, not that it worked. PortReadable uses it to spare the fresh
// port's watch.
bool SerialPort::CheckSerialErrors() {
  if (!IsOpen() || !IsSingleKnownError(records_.commHandle->ClearErrors())) return false;
  ReopenSerialPort();
  return true;
}

int SerialPort::Read(std::uint8_t* buffer, int maxBytes) {
  if (!IsOpen()) return 0;
  const int n = records_.commHandle->Read(buffer, maxBytes);
  if (n <= 0) return 0;
  link_.capture.BytesFromPbx(buffer, static_cast<std::size_t>(n));
  link_.counters.bytesReceived += static_cast<std::uint64_t>(n);
  return n;
}

void SerialPort::CloseForExit() {
  // Set before the close, so that nothing reopens the port afterwards.
  closedForExit_ = true;
  if (IsOpen()) CloseDevice();
}

}  // namespace vorn
