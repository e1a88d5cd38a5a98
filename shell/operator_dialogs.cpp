/*
 * Opens the dialog that belongs to a button's command id and carries on from its accepted or
 * finished signal. The password, settings and port dialogs are made anew each time, while
 * connections_ keeps at most one connections dialog, so that a refresh can reach it.
 */
#include "shell/operator_dialogs.h"

#include "resources/resource_ids.h"
#include "shell/config_dialog.h"
#include "shell/password_dialog.h"
#include "shell/serial_port_dialog.h"

namespace vorn {

OperatorDialogs::OperatorDialogs(QWidget& parent, ServerCore& core, platform::UiTrace& trace,
                                 ShowPortName showPortName)
    : parent_(parent), core_(core), trace_(trace), showPortName_(std::move(showPortName)) {}

void OperatorDialogs::Command(int id) {
  switch (id) {
    case res::kSettingsButton: OpenPasswordDialog(); break;
    case res::kConnectionsButton: OpenConnectionsDialog(); break;
    case res::kChangePortButton: OpenSerialPortDialog(); break;
    default: break;
  }
}

void OperatorDialogs::OpenPasswordDialog() {
  auto* password = new PasswordDialog(core_, trace_, &parent_);
  // Only accepted leads on to the settings; a rejected password ends here.
  QObject::connect(password, &QDialog::accepted, &parent_, [this] {
    auto* config = new ConfigDialog(core_, trace_, &parent_);
    config->open();
  });
  password->open();
}

void OperatorDialogs::OpenConnectionsDialog() {
  if (connections_) {
    connections_->raise();
    return;
  }
  connections_ = new ConnectionsDialog(core_, trace_, &parent_);
  ConnectionsDialog* opened = connections_.data();
  QObject::connect(opened, &QDialog::finished, &parent_, [this, opened] {
    // A late signal from an earlier dialog must not clear the pointer to a newer one.
    if (connections_.data() == opened) connections_.clear();
  });
  opened->open();
}

void OperatorDialogs::OpenSerialPortDialog() {
  auto* dialog = new SerialPortDialog(core_, trace_, &parent_);
  QObject::connect(dialog, &QDialog::accepted, &parent_, [this, dialog] {
    if (showPortName_) showPortName_(dialog->portName());
  });
  dialog->open();
}

void OperatorDialogs::RefreshConnectionsDialog() {
  // The QPointer turns null when its dialog is deleted, so a refresh then does nothing.
  if (connections_) connections_->RefreshConnections();
}

}  // namespace vorn
