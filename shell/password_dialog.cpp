#include "shell/password_dialog.h"

#include <QHBoxLayout>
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
  password_->setMinimumWidth(220);
  layout->addWidget(password_);
  auto* row = new QHBoxLayout;
  auto* ok = new QPushButton(QString::fromUtf8("OK"), this);
  ok->setObjectName(ControlName('b', res::kOkButton));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8("Cancel"), this);
  cancel->setObjectName(ControlName('b', res::kCancelButton));
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void PasswordDialog::Ok() {
  const bool match = static_cast<std::int32_t>(PasswordDigest(password_->text())) == core_.pbx().interpreter.accessDigest;
  done(match ? Accepted : Rejected);
}

}  // namespace vorn
