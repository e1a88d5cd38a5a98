#pragma once
#include <string>

#include "platform/ui.h"

namespace vorn {

enum class Lamp { kOk, kRx, kTx, kErro };

// Everything the server's core shows the operator goes through this
// interface: the shell implements it on the main window, tests fake it.
class Screen : public platform::Ui {
 public:
  // Shows one bitmap of the lamp's pair and hides the other.
  virtual void SetLamp(Lamp lamp, bool lit) = 0;
  // Whether anyone can see the lamps (a window, a trace): a lamp nobody
  // sees needs no timer of its own to go dark.
  virtual bool ShowsLamps() const { return true; }
  // Shows the main window in its normal state and brings it to the front.
  virtual void ShowMainWindowNormal() = 0;
  // Hides the main window (it stays reachable from the tray icon).
  virtual void HideMainWindow() = 0;
  // The serial-port field (control 1003).
  virtual void SetSerialPortField(const std::string& portName) = 0;
  // Opens the error alarm unless one is open already.
  virtual void ShowErrorAlarm(const std::string& captionDetail, const std::string& text) = 0;
  // Closes the open alarm when it shows exactly this report: what it said
  // is no longer so (the serial port it named has given way to one that
  // opened). Any other alarm stays.
  virtual void WithdrawErrorAlarm(const std::string& captionDetail, const std::string& text) = 0;
  // The connections dialog, when open, lists the connections again.
  virtual void RefreshConnectionsDialog() = 0;
  // Ends the process at once with this exit code (after a fatal message box).
  virtual void EndProgram(int exitCode) = 0;
};

}  // namespace vorn
