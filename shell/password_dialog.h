#pragma once
#include <QDialog>

#include "platform/ui_trace.h"

class QLineEdit;

namespace vorn {

class ServerCore;

// "Digite a senha de acesso": guards the configuration dialog. Ends with OK
// only when the password's digest is the one in use; a wrong password just
// closes it.
class PasswordDialog : public QDialog {
  Q_OBJECT

 public:
  PasswordDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent);

 private:
  void Ok();

  ServerCore& core_;
  QLineEdit* password_ = nullptr;
};

}  // namespace vorn
