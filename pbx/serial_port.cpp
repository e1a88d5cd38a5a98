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
constexpr int kWriteAttempts = 3;
constexpr std::uint32_t kDriverQueueBytes = 4096;

// A failure text: the port's name, then the numbers (as longs, "%ld").
template <typename... Numbers>
std::string Format(const char* fmt, const std::string& port, Numbers... numbers) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, port.c_str(), static_cast<long>(numbers)...);
  return text;
}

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
  return S::kSpace;
}

std::uint8_t SerialStopBitsOf(const std::string& text) {
  using S = platform::SerialLineSettings;
  if (text == "1") return S::kOne;
  if (text == "1.5") return S::kOneAndHalf;
  if (text == "2") return S::kTwo;
  return S::kOne;
}

SerialPort::SerialPort(PbxLink& link, std::unique_ptr<platform::SerialDevice> device)
    : commHandle(std::move(device)), link_(link) {}

int SerialPort::OpenDevice() { return commHandle->Open(portName); }

void SerialPort::LogOpenFailure(int error, bool reopen) {
  if (reopen && error == lastLoggedOpenError_) return;
  const bool wasOpen = lastLoggedOpenError_ == 0;
  lastLoggedOpenError_ = error;
  const std::string text = commHandle->DescribeOpenFailure(portName, error);
  platform::LogError(reopen && wasOpen ? "serial port lost, cannot reopen " + text : "cannot open serial port " + text);
}

void SerialPort::ShowSerialError(const std::string& text) { link_.screen.ShowErrorAlarm(kSerialCaption, text); }

void SerialPort::ReportStep(const char* step, int error) {
  platform::LogError(std::string(step) + " failed on serial port " + commHandle->DescribePort(portName) + ": " +
                     std::strerror(error));
  ShowSerialError(Format((std::string(step) + " da porta %s Erro:%ld").c_str(), portName, error));
}

int SerialPort::OpenSerialPort() {
  // Whatever was queued belongs to the old port.
  link_.tx.EmptyQueue();
  link_.tx.txAbort = true;
  link_.tx.pendingAckByte = 0;
  link_.stream.eventSeqSynced = false;

  if (commHandle->IsOpen()) {
    const long handle = commHandle->Handle();
    const int error = commHandle->Close();
    if (error != 0) ShowSerialError(Format("Fechamento da porta %s hComm:%ld Erro:%ld", portName, handle, error));
  }

  const std::string stored = link_.settings.ReadText(key::kSerial, key::kPorta, "", kKeyRoom);
  bool opened = false;
  if (stored.empty()) {
    for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
      const int error = OpenDevice();
      if (error == 0) {
        link_.settings.WriteText(key::kSerial, key::kPorta, portName);
        opened = true;
        break;
      }
      LogOpenFailure(error, false);
      if (!portName.empty()) ++portName.back();
    }
  } else {
    portName = stored;
    const int error = OpenDevice();
    opened = error == 0;
    if (!opened) LogOpenFailure(error, false);
  }

  link_.screen.SetSerialPortField(portName);
  if (!opened) {
    link_.screen.ShowErrorAlarm(kPortUnavailableCaption, stored);
    return 0;
  }

  commHandle->GetState(lineSettings);
  ApplyLineSettingsFromFile();
  lastLoggedOpenError_ = 0;
  platform::LogNotice("serial port " + commHandle->DescribePort(portName) + " opened, " +
                      std::to_string(lineSettings.baudRate) + " baud");
  // The link reset reopens the port with the new line settings.
  link_.rx.ResetPbxLink();
  return 1;
}

void SerialPort::ApplyLineSettingsFromFile() {
  Settings& s = link_.settings;
  const std::string speed = s.ReadText(key::kSerial, key::kVelocidade, kDefaultSpeed, kKeyRoom);
  s.WriteText(key::kSerial, key::kVelocidade, speed);
  lineSettings.baudRate = SerialSpeedOf(speed);

  const std::string parity = s.ReadText(key::kSerial, key::kParidade, kDefaultParity, kKeyRoom);
  s.WriteText(key::kSerial, key::kParidade, parity);
  lineSettings.parity = SerialParityOf(parity);

  const std::string stop = s.ReadText(key::kSerial, key::kBitsDeParada, kDefaultStopBits, kKeyRoom);
  s.WriteText(key::kSerial, key::kBitsDeParada, stop);
  lineSettings.stopBits = SerialStopBitsOf(stop);

  lineSettings.byteSize = 8;
  lineSettings.parityCheck = true;
  lineSettings.ctsFlow = false;
  lineSettings.dsrFlow = false;
  lineSettings.xonXoff = false;
  lineSettings.dtrOn = true;
  lineSettings.rtsOn = true;
}

void SerialPort::ReopenSerialPort() {
  if (closedForExit_) return;
  link_.rx.ResetParser();

  if (commHandle->IsOpen()) {
    const long handle = commHandle->Handle();
    const int error = commHandle->Close();
    if (error != 0) {
      // A port that cannot be closed cannot be reopened either; nothing the
      // link does from here on could work.
      ShowSerialError(Format("Fechamento da porta %s hComm:%ld Erro:%ld", portName, handle, error));
      link_.screen.EndProgram(0);
      return;
    }
  }

  const int openError = OpenDevice();
  if (openError != 0) {
    LogOpenFailure(openError, true);
    ShowSerialError(Format("Porta serial %s está bloqueada", portName));
    return;
  }
  if (lastLoggedOpenError_ != 0) {
    lastLoggedOpenError_ = 0;
    platform::LogNotice("serial port " + commHandle->DescribePort(portName) + " reopened");
  }
  // No reader and writer events to create: the device is read without
  // waiting and written synchronously.
  int error = commHandle->SetupQueues(kDriverQueueBytes, kDriverQueueBytes);
  if (error != 0) return ReportStep("SetupComm", error);
  error = commHandle->SetState(lineSettings);
  if (error != 0) return ReportStep("SetCommState", error);
  error = commHandle->SetReceiveEventMask();
  if (error != 0) return ReportStep("SetCommMask", error);
  error = commHandle->SetReadsReturnAtOnce();
  if (error != 0) return ReportStep("SetCommTimeouts", error);
  commHandle->ClearErrors();
}

int SerialPort::SerialWrite(const std::uint8_t* bytes, int count) {
  if (closedForExit_ || !commHandle->IsOpen()) return 0;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    const int written = commHandle->Write(bytes, count);
    if (written >= 0) return written > 0 ? 1 : 0;
    ReopenSerialPort();
  }
  return 0;
}

void SerialPort::CheckSerialErrors() {
  if (!commHandle->IsOpen()) return;
  if (IsSingleKnownError(commHandle->ClearErrors())) ReopenSerialPort();
}

int SerialPort::Read(std::uint8_t* buffer, int maxBytes) {
  if (!commHandle->IsOpen()) return 0;
  const int n = commHandle->Read(buffer, maxBytes);
  return n > 0 ? n : 0;
}

void SerialPort::CloseForExit() {
  closedForExit_ = true;
  if (commHandle->IsOpen()) commHandle->Close();
}

}  // namespace vorn
