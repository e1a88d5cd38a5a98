/*
 * Builds the settings form over the running server and carries what the operator types to two
 * places, the server in use and the settings file. The constructor makes the widgets, fills them
 * from the core and connects the signals last. After that the port, the password and the
 * attendants act through their own buttons, while the limits and switches wait for Ok. Input that
 * cannot be used is refused, clamped or replaced by the value in use, depending on the field.
 */
#include "shell/config_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "pbx/settings.h"
#include "resources/resource_ids.h"
#include "shell/attendants_dialog.h"
#include "shell/dialog_support.h"
#include "shell/server_core.h"

namespace vorn {

namespace {

constexpr int kPortRoom = 9;      // characters of the TCP port text
constexpr int kLimitRoom = 3;     // characters of each limit
constexpr int kPasswordRoom = 79;
// Seconds, both ends included; Ok clamps to this range instead of refusing the input.
constexpr int kMinRefreshLimit = 4;
constexpr int kMaxRefreshLimit = 200;

// The length is capped in the widget itself, so the methods that read a field can count on a short
// text.
QLineEdit* Edit(QWidget* parent, int id, int room) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(ControlName('e', id));
  e->setMaxLength(room);
  return e;
}

std::string Decimal(long long v) { return std::to_string(v); }

}  // namespace

ConfigDialog::ConfigDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent)
    : QDialog(parent), core_(core), trace_(trace) {
  setWindowTitle(QString::fromUtf8("Configurações"));
  TraceDialog(*this, res::kConfigDialog, trace);
  auto* layout = new QVBoxLayout(this);

  auto* portGroup = new QGroupBox(QString::fromUtf8("Porta TCP"), this);
  auto* portRow = new QHBoxLayout(portGroup);
  tcpPort_ = Edit(portGroup, res::kTcpPortEdit, kPortRoom);
  // It disconnects every application: Enter never presses it.
  QPushButton* portButton = ActionButton(portGroup, res::kTcpPortButton, "Alterar");
  portRow->addWidget(tcpPort_);
  portRow->addWidget(portButton);
  layout->addWidget(portGroup);

  auto* passwordGroup = new QGroupBox(QString::fromUtf8("Senha de Acesso"), this);
  auto* passwordRow = new QHBoxLayout(passwordGroup);
  newPassword_ = Edit(passwordGroup, res::kNewPasswordEdit, kPasswordRoom);
  confirmPassword_ = Edit(passwordGroup, res::kConfirmPasswordEdit, kPasswordRoom);
  // Both fields hide what is typed, which is why the password is asked for twice and compared.
  for (QLineEdit* e : {newPassword_, confirmPassword_}) e->setEchoMode(QLineEdit::Password);
  passwordButton_ = Button(passwordGroup, res::kPasswordButton, "Alterar");
  // Both fields start empty, and UpdatePasswordButton runs only when a text changes, so the
  // opening state has to be set here.
  passwordButton_->setEnabled(false);
  passwordRow->addWidget(Prompt(passwordGroup, "Nova", newPassword_));
  passwordRow->addWidget(newPassword_);
  passwordRow->addWidget(Prompt(passwordGroup, "Confirme", confirmPassword_));
  passwordRow->addWidget(confirmPassword_);
  passwordRow->addWidget(passwordButton_);
  layout->addWidget(passwordGroup);

  auto* limits = new QGridLayout;
  connectionLimit_ = Edit(this, res::kConnectionLimitEdit, kLimitRoom);
  refreshLimit_ = Edit(this, res::kRefreshLimitEdit, kLimitRoom);
  holdLimit_ = Edit(this, res::kHoldLimitEdit, kLimitRoom);
  parkLimit_ = Edit(this, res::kParkLimitEdit, kLimitRoom);
  // One entry per grid row, in display order. An empty unit still gets its label, which keeps the
  // three columns the same for each row.
  const struct {
    const char* label;
    QLineEdit* edit;
    const char* unit;
  } rows[] = {
      {"Limite de Conexões", connectionLimit_, ""},
      {"Limite para Refresh", refreshLimit_, "seg."},
      {"Tempo máximo em retenção", holdLimit_, "seg."},
      {"Tempo maximo em estacionamento", parkLimit_, "seg."},
  };
  int r = 0;
  for (const auto& row : rows) {
    row.edit->setMaximumWidth(50);
    limits->addWidget(Prompt(this, row.label, row.edit), r, 0);
    limits->addWidget(row.edit, r, 1);
    limits->addWidget(new QLabel(QString::fromUtf8(row.unit), this), r, 2);
    ++r;
  }
  layout->addLayout(limits);

  indicateErrors_ = new QCheckBox(QString::fromUtf8("Sinalizar erros da rede"), this);
  indicateErrors_->setObjectName(ControlName('c', res::kIndicateErrorsCheck));
  indicateRefresh_ = new QCheckBox(QString::fromUtf8("Sinalizar falha de refresh"), this);
  indicateRefresh_->setObjectName(ControlName('c', res::kIndicateRefreshCheck));
  layout->addWidget(indicateErrors_);
  layout->addWidget(indicateRefresh_);

  auto* buttons = new QHBoxLayout;
  QPushButton* attendants = Button(this, res::kAttendantsButton, "Ramais Atendedores");
  QPushButton* ok = Button(this, res::kOkButton, "OK");
  ok->setDefault(true);
  buttons->addWidget(attendants);
  buttons->addStretch();
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  // Measures the window title, so it has to come after setWindowTitle.
  FitCaption(*this);

  // The values on opening: the port as the file holds it, the rest as in use.
  AppLink& app = core_.app();
  tcpPort_->setText(QString::number(core_.settings().ReadInt(key::kTcpIp, key::kPorta, kDefaultTcpPort)));
  connectionLimit_->setText(QString::number(app.connectionLimit()));
  refreshLimit_->setText(QString::number(app.refreshLimit()));
  // The core keeps milliseconds and the form shows whole seconds: 45000 is shown as 45. Ok
  // multiplies by 1000 again.
  holdLimit_->setText(QString::number(core_.holdLimitMs() / 1000u));
  parkLimit_->setText(QString::number(core_.parkLimitMs() / 1000u));
  indicateErrors_->setChecked(app.indicateErrors());
  indicateRefresh_->setChecked(app.indicateRefreshFailure());

  connect(portButton, &QPushButton::clicked, this, [this] { ApplyTcpPort(); });
  connect(newPassword_, &QLineEdit::textChanged, this, [this] { UpdatePasswordButton(); });
  connect(confirmPassword_, &QLineEdit::textChanged, this, [this] { UpdatePasswordButton(); });
  connect(passwordButton_, &QPushButton::clicked, this, [this] { StorePassword(); });
  connect(attendants, &QPushButton::clicked, this, [this] { OpenAttendants(); });
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
}

void ConfigDialog::ApplyTcpPort() {
  // Only a port number is stored: any other text would become port 0 at the
  // next listener build and lock every application out.
  const QString text = tcpPort_->text().trimmed();
  // Stricter than LeadingNumber: a sign, an inner blank or a trailing letter refuses the whole
  // text, so "80a" is not taken as 80.
  bool digits = !text.isEmpty();
  for (QChar c : text) digits = digits && c >= '0' && c <= '9';
  // The field holds at most nine characters, so the largest value is 999999999, which fits an int.
  // Text that is not all digits becomes 0 and fails the range test below, as 70000 does.
  const int port = digits ? text.toInt() : 0;
  if (port < 1 || port > 0xFFFF) {
    // A refused port leaves the file and the listener untouched. The text is selected so that the
    // next key typed replaces it.
    tcpPort_->setFocus();
    tcpPort_->selectAll();
    return;
  }
  // Stored before the rebuild, because the listener takes its port from the settings and is handed
  // none here. Writing the number and not the text also drops leading zeros: "0080" is stored as
  // 80.
  core_.settings().WriteText(key::kTcpIp, key::kPorta, Decimal(port));
  core_.RebuildListener();
}

// Runs on every change of either field. One emptiness test is enough, as the two texts must also
// be equal.
void ConfigDialog::UpdatePasswordButton() {
  // An empty password would let anyone log on with nothing typed.
  passwordButton_->setEnabled(!confirmPassword_->text().isEmpty() &&
                              newPassword_->text() == confirmPassword_->text());
}

// Makes the same test as the button's state, so the method holds its rule whoever calls it. Only
// the 16-bit digest is kept, never the text: first in the interpreter, where it is in use at once,
// then in the file as a decimal number.
void ConfigDialog::StorePassword() {
  const QString password = newPassword_->text();
  if (password.isEmpty() || password != confirmPassword_->text()) return;
  const std::uint16_t digest = PasswordDigest(password);
  core_.pbx().interpreter.accessDigest = digest;
  core_.settings().WriteText(key::kRamal, key::kChave, Decimal(digest));
  // Each clear that changes a text runs UpdatePasswordButton. After the first one the texts
  // differ, after the second they are equal but empty, so the button ends up disabled.
  newPassword_->clear();
  confirmPassword_->clear();
}

void ConfigDialog::OpenAttendants() {
  auto* dialog = new AttendantsDialog(core_, trace_, this);
  // open() returns at once and the dialog stays modal to this one, so nothing after this call may
  // expect the operator to have finished.
  dialog->open();
}

// Never keeps the dialog open over a bad value: each limit falls back by its own rule, and the
// file is then written from the result.
void ConfigDialog::Ok() {
  Settings& s = core_.settings();
  AppLink& app = core_.app();
  int n = 0;

  // Below 1 (0, a negative number) or no number keeps the limit in use: a
  // limit of 0 would lock every application out. The file gets the limit
  // in use.
  if (LeadingNumber(connectionLimit_->text(), n) && n >= 1) app.SetConnectionLimit(n);
  s.WriteText(key::kTcpIp, key::kLimiteConexoes, Decimal(app.connectionLimit()));

  // The file gets the limit in use, so the next start uses the same one.
  n = 0;
  LeadingNumber(refreshLimit_->text(), n);
  n = std::clamp(n, kMinRefreshLimit, kMaxRefreshLimit);
  app.SetRefreshLimit(n);
  s.WriteText(key::kTcpIp, key::kLimiteRefresh, Decimal(n));

  // A time limit that is no number of seconds keeps the one in use.
  const struct {
    QLineEdit* edit;
    const char* section;
    const char* key;
    // Getter and setter as member pointers, so that both time limits go through the same loop.
    std::uint32_t (ServerCore::*get)() const;
    void (ServerCore::*set)(std::uint32_t);
  } limits[] = {
      {holdLimit_, key::kTempos, key::kLimiteRetencao, &ServerCore::holdLimitMs, &ServerCore::SetHoldLimitMs},
      {parkLimit_, key::kTempos, key::kLimiteEstacionamento, &ServerCore::parkLimitMs, &ServerCore::SetParkLimitMs},
  };
  for (const auto& l : limits) {
    // The && keeps a stale n from an earlier field out when this one has no number. 0 is accepted
    // here, unlike for the connections. "12" sets 12000 ms, and the three-character field allows
    // 999000 at most, well within 32 bits.
    if (LeadingNumber(l.edit->text(), n) && n >= 0) (core_.*l.set)(static_cast<std::uint32_t>(n) * 1000u);
    // Read back from the core, so a rejected text writes the limit still in use.
    s.WriteText(l.section, l.key, Decimal((core_.*l.get)() / 1000u));
  }

  app.SetIndicateErrors(indicateErrors_->isChecked());
  s.WriteText(key::kTcpIp, key::kIndicarErros, indicateErrors_->isChecked() ? "1" : "0");
  app.SetIndicateRefreshFailure(indicateRefresh_->isChecked());
  s.WriteText(key::kTcpIp, key::kIndicarFalhaRefresh, indicateRefresh_->isChecked() ? "1" : "0");
  accept();
}

}  // namespace vorn
