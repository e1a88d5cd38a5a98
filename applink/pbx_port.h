#pragma once
#include <cstdint>

#include "platform/tick.h"

namespace vorn {

// What the application link needs from the PBX link. The composition
// implements it over the real transmit queue, mirror and initialization mode;
// tests fake it. Every call returns at once from the caller's point of view,
// though SendPbxCommand and SetInitMode may pump messages while the transmit
// ring is full, so callers must expect nested notifications.
class PbxPort {
 public:
  virtual ~PbxPort() = default;

  // Queues one PBX command (the transmit API adds the 0x03 header byte).
  virtual void SendPbxCommand(const std::uint8_t* data, std::uint16_t length) = 0;

  // `extensionInitSent` of one extension (0..94), or of all 96.
  virtual void ClearExtensionInitSent(std::uint8_t extension) = 0;
  virtual void ClearAllExtensionInitSent() = 0;

  // Applies and stores an initialization mode; stamps initModeTime and, for
  // mode 4, sets mode4Requested.
  virtual void SetInitMode(std::uint8_t mode) = 0;
  virtual std::uint8_t initMode() const = 0;

  // The refresh supervision's state.
  virtual bool mode4Requested() const = 0;
  virtual void ClearMode4Requested() = 0;
  virtual platform::Tick initModeTime() const = 0;
  virtual void SetInitModeTime(platform::Tick time) = 0;

  // The PBX receive poll and link supervision, run first by every watchdog tick.
  virtual void PollPbxReceive() = 0;
};

}  // namespace vorn
