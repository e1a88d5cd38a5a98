#include "install/serial_probe.h"

#include <algorithm>
#include <cstdio>

#include "codes/framing.h"

namespace vorn::install {

std::vector<std::string> ListSerialPorts(platform::SerialDevice& device) {
  std::vector<std::string> ports;
  for (int n = 1; n <= 9; ++n) {
    char name[10];
    std::snprintf(name, sizeof name, "COM%d", n);
    if (device.Open(name) == 0) {
      device.Close();
      ports.emplace_back(name);
    }
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

SerialProbe::~SerialProbe() { Cancel(); }

// May be called at any stage, also with nothing running. It does not call the `done` handler, so a
// cancelled probe ends silently.
void SerialProbe::Cancel() {
  if (timer_) loop_.KillTimer(timer_);
  timer_ = 0;
  if (opened_) device_.Close();
  opened_ = false;
}

void SerialProbe::Start(const std::string& portName, std::function<void(Outcome)> done) {
  Cancel();
  done_ = std::move(done);
  parser_.Reset();
  attempt_ = 0;
  platform::SerialLineSettings line;
  line.baudRate = 19200;
  line.byteSize = 8;
  line.parity = platform::SerialLineSettings::kNone;
  line.stopBits = platform::SerialLineSettings::kOne;
  line.parityCheck = false;
  line.ctsFlow = line.dsrFlow = line.xonXoff = false;
  line.dtrOn = line.rtsOn = true;
  opened_ = device_.Open(portName) == 0;
  const bool configured = opened_ && device_.SetState(line) == 0 && device_.SetupQueues(4096, 4096) == 0 &&
                          device_.SetReceiveEventMask() == 0 && device_.SetReadsReturnAtOnce() == 0;
  if (!configured) {
    if (opened_) device_.Close();
    // Cleared here so that the Cancel inside Finish does not close the port a second time.
    opened_ = false;
    // Reported from the loop like every other outcome.
    timer_ = loop_.SetTimer(0, [this] { Finish(Outcome::kNotOpened); });
    return;
  }
  OpenWindow();
  timer_ = loop_.SetTimer(kReadEveryMs, [this] { Tick(); });
}

void SerialProbe::OpenWindow() {
  ++attempt_;
  if (!parser_.frameStart()) {
    const std::array<std::uint8_t, kWakeBytes> wake = [] {
      std::array<std::uint8_t, kWakeBytes> a;
      a.fill(code::link::kAck);
      return a;
    }();
    device_.Write(wake.data(), static_cast<int>(wake.size()));
    windowMs_ = kFirstWindowMs;
  } else {
    const std::uint8_t one = code::link::kAck;
    device_.Write(&one, 1);
    windowMs_ = kLaterWindowMs;
  }
  windowStart_ = loop_.TickCount();
}

void SerialProbe::Tick() {
  device_.ClearErrors();
  std::array<std::uint8_t, kReadBytes> buffer;
  const int n = device_.Read(buffer.data(), kReadBytes);
  for (int i = 0; i < n; ++i) parser_.Feed(buffer[static_cast<std::size_t>(i)]);
  // The unsigned 32-bit difference stays right when a 32-bit tick count wraps. A good frame that
  // comes early is still reported only at the window's end.
  if (static_cast<std::uint32_t>(loop_.TickCount() - windowStart_) < windowMs_) return;
  if (parser_.frame()) return Finish(Outcome::kAnswered);
  if (attempt_ >= kAttempts) return Finish(Outcome::kNoAnswer);
  OpenWindow();
}

void SerialProbe::Finish(Outcome outcome) {
  // The port is closed and running() is false before the handler runs, so the handler may open the
  // port or start another probe.
  Cancel();
  auto done = std::move(done_);
  if (done) done(outcome);
}

}  // namespace vorn::install
