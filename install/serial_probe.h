#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/probe_parser.h"
#include "platform/event_loop.h"
#include "platform/serial_device.h"

namespace vorn::install {

// The names "COM1" to "COM9" whose ports open now (each is closed again at
// once), sorted. A port held by another program is not listed.
std::vector<std::string> ListSerialPorts(platform::SerialDevice& device);

// The probe of one port: runs of 0xFF to the PBX until a frame headed 0xFF
// comes back, at most 20 listening windows. Each window is a state resumed
// by the loop's timer: a read of what has arrived every 10 ms, so the page
// goes on serving its buttons.
class SerialProbe {
 public:
  enum class Outcome : std::uint8_t { kAnswered, kNoAnswer, kNotOpened };

  static constexpr int kAttempts = 20;
  static constexpr std::uint32_t kFirstWindowMs = 500;
  static constexpr std::uint32_t kLaterWindowMs = 100;
  static constexpr std::size_t kWakeBytes = 600;
  static constexpr std::uint32_t kReadEveryMs = 10;
  static constexpr int kReadBytes = 500;

  SerialProbe(platform::EventLoop& loop, platform::SerialDevice& device) : loop_(loop), device_(device) {}
  ~SerialProbe();
  SerialProbe(const SerialProbe&) = delete;
  SerialProbe& operator=(const SerialProbe&) = delete;

  // `done` runs from the loop, never inside Start (also for kNotOpened).
  void Start(const std::string& portName, std::function<void(Outcome)> done);
  void Cancel();
  bool running() const { return timer_ != 0; }
  int windowsUsed() const { return attempt_; }

 private:
  void Tick();
  void OpenWindow();
  void Finish(Outcome outcome);

  platform::EventLoop& loop_;
  platform::SerialDevice& device_;
  ProbeParser parser_;
  platform::TimerHandle timer_ = 0;
  bool opened_ = false;
  int attempt_ = 0;
  platform::Tick windowStart_ = 0;
  std::uint32_t windowMs_ = 0;
  std::function<void(Outcome)> done_;
};

}  // namespace vorn::install
