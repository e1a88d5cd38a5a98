#pragma once
#include <QDialog>

#include "platform/ui_trace.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vorn {

class ServerCore;

// "Configurações": the application port, the access password, the limits
// and the two alarm switches. The port and the password are stored by their
// own buttons at once; OK stores the limits and the switches.
class ConfigDialog : public QDialog {
  Q_OBJECT

 public:
  ConfigDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent);

 private:
  void ApplyTcpPort();
  void UpdatePasswordButton();
  void StorePassword();
  void OpenAttendants();
  void Ok();

  ServerCore& core_;
  platform::UiTrace& trace_;
  QLineEdit* tcpPort_ = nullptr;
  QLineEdit* newPassword_ = nullptr;
  QLineEdit* confirmPassword_ = nullptr;
  QPushButton* passwordButton_ = nullptr;
  QLineEdit* connectionLimit_ = nullptr;
  QLineEdit* refreshLimit_ = nullptr;
  QLineEdit* holdLimit_ = nullptr;
  QLineEdit* parkLimit_ = nullptr;
  QCheckBox* indicateErrors_ = nullptr;
  QCheckBox* indicateRefresh_ = nullptr;
};

}  // namespace vorn
