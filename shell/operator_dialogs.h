#pragma once
#include <QPointer>

#include <functional>
#include <string>

#include "platform/ui_trace.h"
#include "shell/connections_dialog.h"

class QWidget;

namespace vorn {

class ServerCore;

// The dialogs behind the main window's buttons. Each opens without a loop
// of its own (open, not exec) and acts from its completion handlers, so the
// link and the applications go on while the operator works in it. Holds the
// open connections dialog, which the application link refreshes.
class OperatorDialogs {
 public:
  using ShowPortName = std::function<void(const std::string&)>;

  OperatorDialogs(QWidget& parent, ServerCore& core, platform::UiTrace& trace, ShowPortName showPortName);

  // A main window command: 1020, 1015 or 1004.
  void Command(int id);
  void OpenPasswordDialog();
  void OpenConnectionsDialog();
  void OpenSerialPortDialog();

  // The connections dialog, when open, lists the table again.
  void RefreshConnectionsDialog();
  ConnectionsDialog* connectionsDialog() const { return connections_.data(); }

 private:
  QWidget& parent_;
  ServerCore& core_;
  platform::UiTrace& trace_;
  ShowPortName showPortName_;
  QPointer<ConnectionsDialog> connections_;
};

}  // namespace vorn
