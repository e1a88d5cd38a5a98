#pragma once
#include <string>

#include "shell/server_core.h"

namespace vorn {

// The settings file read again while the server runs (SIGHUP), applied as
// the operator dialogs would apply the same change: the attendant list, the
// connection, refresh, hold and park limits, the access password, the two
// alarm switches, the application port or address (the listener rebuilt,
// every application disconnected) and the serial port or its line settings
// (the port reopened). The PBX keeps its mode, and the locator and the
// debug port keep their ports until the next start, as after the dialogs.
class SettingsReload {
 public:
  explicit SettingsReload(ServerCore& core) : core_(core) {}

  // The serial line settings as the start-up left them in the file.
  void Snapshot();
  // Applies what differs from what is in use, logging one line per change
  // as it goes (never a password or its digest); the number of changes.
  int Apply();

 private:
  struct SerialTexts {
    std::string speed, parity, stopBits;
    bool operator==(const SerialTexts&) const = default;
  };
  SerialTexts ReadSerialTexts() const;

  ServerCore& core_;
  SerialTexts serial_;
};

}  // namespace vorn
