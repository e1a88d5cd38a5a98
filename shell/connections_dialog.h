#pragma once
#include <QDialog>

#include "codes/init_modes.h"
#include "platform/ui_trace.h"

class QComboBox;
class QListWidget;

namespace vorn {

class ServerCore;

// "Conexões": the initialization mode and the connected applications. The
// mode the operator picks is applied at once; the list follows every accept
// and removal while the dialog is open.
class ConnectionsDialog : public QDialog {
  Q_OBJECT

 public:
  // The modes, offered by their labels in the order of their values.
  static constexpr int kModes = code::mode::kModes;

  ConnectionsDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent);

  // Lists the connection table again. The selected application stays
  // selected while it is connected.
  void RefreshConnections();

 private:
  void ApplyMode(int position);
  void Disconnect();

  ServerCore& core_;
  QComboBox* modes_ = nullptr;
  QListWidget* connections_ = nullptr;
};

}  // namespace vorn
