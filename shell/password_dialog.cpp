#include "shell/password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "resources/resource_ids.h"
#include "shell/dialog_support.h"
#include "shell/server_core.h"

namespace vorn {

PasswordDialog::PasswordDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent)
    : QDialog(parent), core_(core) {
  setWindowTitle(QString::fromUtf8("Digite a senha de acesso"));
  TraceDialog(*this, res::kPasswordDialog, trace);
  auto* layout = new QVBoxLayout(this);
  password_ = new QLineEdit(this);
  password_->setObjectName(ControlName('e', res::kPasswordEdit));
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(79);
  layout->addWidget(Prompt(this, "&Senha:", password_));
  layout->addWidget(password_);
  AddOkCancelRow(*this, *layout, "Cancel", [this] { Ok(); }, true);
  FitCaption(*this);
}

void PasswordDialog::Ok() {
  // Compared as a signed 32-bit value: a digest of 0xFFFFFFFF becomes -1 here.
  const bool match = static_cast<std::int32_t>(PasswordDigest(password_->text())) == core_.pbx().interpreter.accessDigest;
  done(match ? Accepted : Rejected);
}

}  // namespace vorn
