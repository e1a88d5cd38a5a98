#pragma once
#include <cstdint>

#include "platform/tick.h"

namespace vorn {

// What the application link's watchdog needs from the PBX link. The
// composition implements it over the real receive path and initialization
// mode; tests fake it. Every call returns at once.
class PbxPort {
 public:
  virtual ~PbxPort() = default;

  // Applies and stores an initialization mode; stamps initModeTime and, for
  // mode 4, sets mode4Requested.
  virtual void SetInitMode(std::uint8_t mode) = 0;

  // The refresh supervision's state.
  virtual std::uint8_t initMode() const = 0;
  virtual bool mode4Requested() const = 0;
  virtual void ClearMode4Requested() = 0;
  virtual platform::Tick initModeTime() const = 0;
  virtual void SetInitModeTime(platform::Tick time) = 0;
};

}  // namespace vorn
