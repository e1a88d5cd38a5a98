#include "shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/log.h"
#include "resources/resource_ids.h"
#include "shell/dialog_support.h"
#include "shell/terms_dialog.h"

namespace vorn {

namespace {
const char* kLampNames[4] = {"Ok", "Rx", "Tx", "Erro"};

QIcon AppIcon() {
  QIcon icon;
  for (const char* s : {":/vorn/vorn_16.png", ":/vorn/vorn_32.png", ":/vorn/vorn_48.png"}) icon.addFile(s);
  return icon;
}

QString ResourceText(const QString& name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}
}  // namespace

MainWindow::MainWindow(const BuildProfile& profile, platform::UiTrace& trace)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      profile_(profile),
      trace_(trace) {
  setWindowTitle(QString::fromUtf8(profile.caption));
  setWindowIcon(AppIcon());
  setObjectName("MainWindow");

  auto* state = new QGroupBox(QString::fromUtf8("Estado"), this);
  auto* lampRow = new QHBoxLayout(state);
  const struct {
    Lamp lamp;
    const char* dark;
    const char* lit;
  } lampTable[] = {
      {Lamp::kOk, ":/vorn/lamp_ok_dark.png", ":/vorn/lamp_ok_lit.png"},
      {Lamp::kRx, ":/vorn/lamp_rx_dark.png", ":/vorn/lamp_rx_lit.png"},
      {Lamp::kTx, ":/vorn/lamp_tx_dark.png", ":/vorn/lamp_tx_lit.png"},
      {Lamp::kErro, ":/vorn/lamp_erro_dark.png", ":/vorn/lamp_erro_lit.png"},
  };
  for (const auto& l : lampTable) {
    auto* cell = new QVBoxLayout;
    cell->setSpacing(2);
    auto* lamp = new StatusLamp(l.dark, l.lit, state);
    lamp->setObjectName(QString("lamp_%1").arg(kLampNames[static_cast<int>(l.lamp)]));
    lamps_[static_cast<int>(l.lamp)] = lamp;
    cell->addWidget(lamp, 0, Qt::AlignHCenter);
    auto* label = new QLabel(QString::fromUtf8(kLampNames[static_cast<int>(l.lamp)]), state);
    label->setAlignment(Qt::AlignHCenter);
    cell->addWidget(label);
    lampRow->addLayout(cell);
  }

  auto* settingsButton = new QPushButton(QString::fromUtf8("Configurações"), this);
  settingsButton->setObjectName("b1020");
  auto* connectionsButton = new QPushButton(QString::fromUtf8("Conexões"), this);
  connectionsButton->setObjectName("b1015");
  connect(settingsButton, &QPushButton::clicked, this, [this] {
    if (onCommand_) onCommand_(res::kSettingsButton);
  });
  connect(connectionsButton, &QPushButton::clicked, this, [this] {
    if (onCommand_) onCommand_(res::kConnectionsButton);
  });

  auto* hardware = new QGroupBox(QString::fromUtf8("Configurações de Hardware"), this);
  auto* hwRow = new QHBoxLayout(hardware);
  hwRow->addWidget(new QLabel(QString::fromUtf8("Porta Serial"), hardware));
  portField_ = new QLineEdit(hardware);
  portField_->setObjectName("e1003");
  portField_->setReadOnly(true);
  portField_->setMaximumWidth(70);
  hwRow->addWidget(portField_);
  auto* changeButton = new QPushButton(QString::fromUtf8("Alterar"), hardware);
  changeButton->setObjectName("b1004");
  connect(changeButton, &QPushButton::clicked, this, [this] {
    if (onCommand_) onCommand_(res::kChangePortButton);
  });
  hwRow->addWidget(changeButton);

  commandButtons_ = {settingsButton, connectionsButton, changeButton};
  for (QPushButton* b : commandButtons_) {
    b->setEnabled(false);
    b->setToolTip(QString::fromUtf8("Ainda não disponível nesta versão"));
  }

  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(new QLabel(QString::fromUtf8("Versão"), this));
  versionLabel_ = new QLabel(this);
  versionLabel_->setObjectName("l1038");
  versionRow->addWidget(versionLabel_);
  versionRow->addStretch();

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(settingsButton);
  buttons->addWidget(connectionsButton);
  buttons->addStretch();

  auto* top = new QHBoxLayout;
  top->addWidget(state);
  top->addLayout(buttons);

  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addWidget(hardware);
  main->addLayout(versionRow);
  main->setSizeConstraint(QLayout::SetFixedSize);
}

MainWindow::~MainWindow() { RemoveTrayIcon(); }

void MainWindow::SetCommandHandler(std::function<void(int)> onCommand) {
  onCommand_ = std::move(onCommand);
  for (QPushButton* b : commandButtons_) {
    b->setEnabled(static_cast<bool>(onCommand_));
    b->setToolTip(QString());
  }
}

void MainWindow::SetLamp(Lamp lamp, bool lit) {
  const int i = static_cast<int>(lamp);
  // Rx and Tx follow every frame; only a change costs a repaint.
  if (lit_[i] == static_cast<int>(lit)) return;
  lit_[i] = lit;
  lamps_[i]->SetLit(lit);
  trace_.Event("lamp", {{"lamp", kLampNames[i]}, {"lit", lit}});
}

void MainWindow::SetSerialPortField(const std::string& text) {
  portField_->setText(QString::fromStdString(text));
  trace_.Event("field", {{"id", res::kSerialPortField}, {"text", text}});
}

void MainWindow::ShowNormalAndFocus() {
  showNormal();
  raise();
  activateWindow();
  trace_.Event("window", {{"state", "normal"}});
}

// Hidden, the window comes back only through the tray icon; a desktop
// without a tray host would lose it, so there it stays minimised.
bool MainWindow::TrayUsable() const { return tray_ && QSystemTrayIcon::isSystemTrayAvailable(); }

void MainWindow::HideToTray() {
  if (TrayUsable()) {
    hide();
  } else if (!isMinimized()) {
    showMinimized();
  }
}

// Both boxes open without a loop of their own (open, not exec): the link and
// the applications go on while the operator reads them. Each deletes itself
// when closed.
void MainWindow::ShowAbout() {
  auto* box = new QDialog(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QString::fromUtf8("About %1").arg(QString::fromUtf8(profile_.caption)));
  auto* layout = new QHBoxLayout(box);
  auto* icon = new QLabel(box);
  icon->setPixmap(QPixmap(":/vorn/vorn_32.png"));
  layout->addWidget(icon);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QString::fromUtf8("%1 versão %2").arg(profile_.caption, profile_.versionText), box));
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, box);
  connect(ok, &QDialogButtonBox::accepted, box, &QDialog::accept);
  right->addWidget(ok);
  layout->addLayout(right);
  FitCaption(*box);
  box->open();
}

void MainWindow::ShowHelp() {
  auto* help = new QDialog(this);
  help->setAttribute(Qt::WA_DeleteOnClose);
  help->setWindowTitle(QString::fromUtf8("%1 - Ajuda").arg(profile_.caption));
  auto* layout = new QVBoxLayout(help);
  auto* text = new QTextBrowser(help);
  text->setPlainText(ResourceText(":/vorn/help.txt"));
  text->setMinimumSize(520, 360);
  layout->addWidget(text);
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, help);
  connect(ok, &QDialogButtonBox::accepted, help, &QDialog::accept);
  layout->addWidget(ok);
  FitCaption(*help);
  help->open();
}

void MainWindow::AskTerms(std::function<void(bool)> answered) {
  // Opened without a loop of its own: the program's one loop runs it, and
  // the start goes on (or ends) from its answer.
  auto* terms = new TermsDialog(ResourceText(QString(":/vorn/terms_%1.txt").arg(profile_.executable)), trace_);
  terms->setAttribute(Qt::WA_DeleteOnClose);
  terms_ = terms;
  connect(terms, &QDialog::finished, this, [this, answered = std::move(answered)](int result) {
    terms_ = nullptr;
    answered(result == QDialog::Accepted);
  });
  terms->open();
}

void MainWindow::AddAboutMenuItem(const std::string& text) {
  // There is no system menu to extend here; the same item lives in the
  // window's context menu and in the tray icon's menu.
  if (text.empty() || systemMenu_) return;
  systemMenu_ = new QMenu(this);
  QAction* open = systemMenu_->addAction(QString::fromUtf8("&Abrir"));
  connect(open, &QAction::triggered, this, [this] { ShowNormalAndFocus(); });
  systemMenu_->addSeparator();
  QAction* about = systemMenu_->addAction(QString::fromUtf8(text.c_str()));
  connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
  systemMenu_->addSeparator();
  // The orderly shutdown, as the close box does.
  QAction* quit = systemMenu_->addAction(QString::fromUtf8("&Sair"));
  connect(quit, &QAction::triggered, this, [this] { close(); });
}

void MainWindow::AddTrayIcon() {
  if (tray_) return;
  tray_ = std::make_unique<QSystemTrayIcon>(AppIcon());
  tray_->setToolTip(QString::fromUtf8(res::kTrayTip));
  if (systemMenu_) tray_->setContextMenu(systemMenu_);
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only the left button (a plain click) restores; other codes are ignored.
    if (reason == QSystemTrayIcon::Trigger) ShowNormalAndFocus();
  });
  tray_->show();
  trace_.Event("tray", {{"on", true}});
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    platform::LogNotice("the desktop has no tray: minimising keeps the window on the task bar");
  }
}

void MainWindow::RemoveTrayIcon() {
  if (!tray_) return;
  tray_->hide();
  tray_.reset();
  trace_.Event("tray", {{"on", false}});
}

void MainWindow::SetVersionLabel(const std::string& text) { versionLabel_->setText(QString::fromStdString(text)); }

void MainWindow::QuitProgram() {
  quitting_ = true;
  QCoreApplication::exit(0);
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    trace_.Event("window", {{"state", "minimized"}});
    // Off the task bar; the tray icon brings it back. Without a tray host
    // nothing would, so then it stays minimised.
    if (TrayUsable()) QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  // A close request while the terms are on screen (a service manager's
  // SIGTERM) declines them: nothing has started yet.
  if (terms_) {
    event->ignore();
    terms_->reject();
    return;
  }
  // The shutdown may take its 3 s with the loop running; a second close
  // meanwhile changes nothing.
  event->ignore();
  if (closing_) return;
  closing_ = true;
  if (onClose_) onClose_();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  trace_.Event("window", {{"state", "shown"}});
  // The older build's window comes to the front the first time it appears.
  if (profile_.raiseWindowOnCreate && !raisedOnce_ && !isMinimized()) {
    raisedOnce_ = true;
    raise();
    activateWindow();
    trace_.Event("window", {{"state", "foreground"}});
  }
}

void MainWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  trace_.Event("window", {{"state", "hidden"}});
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ShowHelp();
    return;
  }
  // Enter and Escape do not end the server: only the close message does,
  // and it goes through the orderly shutdown.
  QWidget::keyPressEvent(event);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (systemMenu_) systemMenu_->popup(event->globalPos());
}

}  // namespace vorn
