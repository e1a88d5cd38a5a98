#pragma once
#include <functional>
#include <memory>
#include <string>

#include "install/installer_state.h"
#include "install/pages/page_boxes.h"
#include "platform/event_loop.h"
#include "platform/serial_device.h"

namespace vorn::install {

// What every page needs besides the shared state: the loop, message boxes,
// serial ports and the means to start the installed server.
struct WizardContext {
  platform::EventLoop& loop;
  PageBoxes& boxes;
  InstallerState& state;
  std::function<std::unique_ptr<platform::SerialDevice>()> makeSerialDevice;
  // Starts `program` minimized with `folder` as its working folder.
  std::function<bool(const std::string& program, const std::string& folder)> startServer;
};

}  // namespace vorn::install
