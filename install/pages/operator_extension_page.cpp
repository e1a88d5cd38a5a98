/*
 * Connects to the server, repeats the log-on until the extension list arrives, and lets the user
 * try one extension before the wizard goes on. Begin pauses and calls Attempt; a failure goes to
 * AttemptFailed, which schedules the next attempt without limiting their number. An arriving list
 * wakes logon_, whose success leads to FillList. From then on the selection and the buttons send
 * messages for selected_ over link_, and the answers come back as events. Leaving the page by a
 * button or by destruction goes through CloseLink.
 */
#include "install/pages/operator_extension_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "install/extension_names.h"
#include "install/installer_settings.h"
#include "platform/window_registry.h"

namespace vorn::install {

namespace {
// Item data slot for the extension's index. The list is sorted by name, so a row number says
// nothing about the index.
constexpr int kIndexRole = Qt::UserRole;
const char* kFailureText = "\n\nNão foi possível efetuar conexão com o PABX.\nVerifique a conexão";
}  // namespace

OperatorExtensionPage::OperatorExtensionPage(WizardContext& ctx, QWidget* parent)
    : WizardPage("Verifica conexão com ramal da telefonista", parent), ctx_(ctx), pause_(ctx.loop), logon_(ctx.loop) {
  auto* layout = new QVBoxLayout(this);
  info_ = AddLabel("info", "");
  layout->addWidget(info_);
  auto* group = new QGroupBox(U("Escolha o ramal a ser usado pela telefonista"), this);
  auto* g = new QVBoxLayout(group);
  g->addWidget(AddLabel("chooseText", "Selecione o ramal que será usado para conectar o PC ao PABX e pressione o "
                                      "botão \"Confirma\" para confirmar sua escolha"));
  list_ = new QListWidget(group);
  list_->setObjectName("extensions");
  list_->setSortingEnabled(true);
  list_->setEnabled(false);
  g->addWidget(list_);
  confirm_ = AddButton("confirmButton", "Confirma");
  other_ = AddButton("otherButton", "Escolher outro");
  g->addWidget(confirm_);
  g->addWidget(other_);
  g->addWidget(AddLabel("testText", "Para testar se o ramal foi inicializado corretamente pressione este botões e "
                                    "verifique se o estado do ramal muda"));
  auto* hooks = new QHBoxLayout;
  offHook_ = AddButton("offHook", "Tira do gancho");
  onHook_ = AddButton("onHook", "Põe no gancho");
  hooks->addWidget(offHook_);
  hooks->addWidget(onHook_);
  g->addLayout(hooks);
  auto* stateRow = new QHBoxLayout;
  stateRow->addWidget(AddLabel("stateLabel", "Estado do Ramal:"));
  state_ = AddLabel("stateText", "");
  stateRow->addWidget(state_, 1);
  g->addLayout(stateRow);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  back_ = AddButton("back", "<< Voltar");
  next_ = AddButton("next", "Avançar >>");
  cancel_ = AddButton("cancel", "Cancelar instalação");
  next_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  buttons->addWidget(back_);
  buttons->addWidget(next_);
  layout->addLayout(buttons);

  // The hook buttons and Next stay locked until Confirm has run; the confirm button itself appears
  // only once the list is filled.
  offHook_->setEnabled(false);
  onHook_->setEnabled(false);
  next_->setEnabled(false);
  confirm_->setVisible(false);
  other_->setVisible(false);

  // Clearing and refilling the list can move the current item too. filling_ keeps those changes
  // from being taken as a choice by the user.
  connect(list_, &QListWidget::currentItemChanged, this, [this] {
    if (!filling_) NewSelection();
  });
  connect(confirm_, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(other_, &QPushButton::clicked, this, [this] { ChooseOther(); });
  connect(offHook_, &QPushButton::clicked, this, [this] {
    // There may be no link between attempts and no selection yet, so both are checked before
    // sending.
    if (link_ && selected_ != kNoExtension) link_->SendOffHook(selected_);
    onHook_->setFocus();
  });
  connect(onHook_, &QPushButton::clicked, this, [this] {
    if (link_ && selected_ != kNoExtension) link_->SendOnHook(selected_);
    offHook_->setFocus();
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    // The release has to go out before CloseLink, which destroys the link it is sent over.
    if (link_ && selected_ != kNoExtension) link_->SendRelease(selected_);
    CloseLink();
    Finish(kNext);
  });
  connect(back_, &QPushButton::clicked, this, [this] {
    CloseLink();
    Finish(kBack);
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    CloseLink();
    Finish(kAbort);
  });
}

OperatorExtensionPage::~OperatorExtensionPage() { CloseLink(); }

// The waits are cancelled before the link goes, because the log-on step uses link_ without
// checking it. The destructor calls this again after a button has done so, so it must also work
// with nothing open.
void OperatorExtensionPage::CloseLink() {
  logon_.Cancel();
  pause_.Cancel();
  link_.reset();
}

std::uint16_t OperatorExtensionPage::ServerPort() const {
  const std::string text = ReadServerTcpPort(ctx_.state.ServerSettingsFile(), ctx_.state.tcpPort);
  // Text that does not start with a number gives 0 and fails the range check. "5000" gives 5000,
  // while "abc" and "70000" both give 2000.
  const long port = std::strtol(text.c_str(), nullptr, 10);
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 2000;
}

void OperatorExtensionPage::Begin() {
  const InstallerState& s = ctx_.state;
  // The running server is recognised by its window title. startServer may be empty, and then
  // nothing is launched.
  if (!platform::WindowRegistry::WindowExists(s.serverWindowTitle) && ctx_.startServer)
    ctx_.startServer(s.installFolder + s.InstalledServerName(), s.installFolder);
  // The step never succeeds, so this wait is a plain delay of 1000 ms that ends in the first
  // attempt whatever its outcome.
  pause_.Start(kStartPauseMs, kStartPauseMs, [] { return platform::Wait::Step::kPending; },
               [this](platform::Wait::Outcome) {
                 info_->setText(U("\n\nEfetuando conexão com o PABX.\nAguarde um momento..."));
                 confirm_->setVisible(false);
                 other_->setVisible(false);
                 Attempt();
               });
}

// Each attempt gets a fresh link. The old wait is cancelled first, since its step would otherwise
// use the link dropped on the next line.
void OperatorExtensionPage::Attempt() {
  logon_.Cancel();
  link_.reset();
  ++attempts_;
  ServerLink::Events events;
  events.connected = [this](bool ok) {
    if (!ok) return AttemptFailed();
    link_->SendLogon(PasswordBytes(ctx_.state.password));
    // The first log-on has just gone out; it is repeated every 800 ms until the list arrives or
    // 10000 ms have passed, which makes about 12 repeats.
    logon_.Start(kAttemptMs, kLogonEveryMs,
                 [this] {
                   if (link_->listReceived()) return platform::Wait::Step::kSucceeded;
                   link_->SendLogon(PasswordBytes(ctx_.state.password));
                   return platform::Wait::Step::kPending;
                 },
                 [this](platform::Wait::Outcome outcome) {
                   if (outcome == platform::Wait::Outcome::kSucceeded)
                     FillList();
                   else
                     AttemptFailed();
                 });
  };
  // Kept in the state for FillList, which reads the extension to preselect from it. For that, the
  // record has to arrive before the list does.
  events.configRecord = [this](const std::uint8_t* record) {
    std::copy(record, record + kConfigRecordSize, ctx_.state.configRecord.begin());
  };
  events.extensionList = [this](const std::uint8_t* words) {
    // The names are stored before the wait is woken, because its success runs FillList, which
    // reads them.
    ctx_.state.extensionNames = DecodeExtensionNames(words);
    logon_.Wake();
  };
  events.queryAnswer = [this](std::uint8_t index, std::uint8_t state) {
    // A late answer for an extension selected earlier is dropped here; otherwise its state would
    // be shown for the current one.
    if (index == selected_) ShowState(state);
  };
  events.stateEvent = [this](std::uint8_t index, std::uint8_t state) {
    if (index == selected_) ShowState(state);
  };
  // link_ is set before Open because the connected handler already sends through it. A failure can
  // show up in Open's return value or later as connected(false), and both end in AttemptFailed.
  link_ = std::make_unique<ServerLink>(ctx_.loop, std::move(events));
  if (!link_->Open(ServerPort())) AttemptFailed();
}

void OperatorExtensionPage::AttemptFailed() {
  info_->setText(U(kFailureText));
  // The next attempt follows; a refused connection fails at once, so it
  // waits one log-on period rather than spin on the server's port.
  logon_.Cancel();
  // link_ is left alone here because this may be running inside one of its own events; Attempt
  // replaces it once the pause is over.
  pause_.Start(kLogonEveryMs, kLogonEveryMs, [] { return platform::Wait::Step::kPending; },
               [this](platform::Wait::Outcome) { Attempt(); });
}

void OperatorExtensionPage::FillList() {
  filling_ = true;
  list_->clear();
  for (std::size_t i = 0; i < kExtensionCount; ++i) {
    auto* item = new QListWidgetItem(QString::fromStdString(ctx_.state.extensionNames[i]));
    item->setData(kIndexRole, static_cast<int>(i));
    list_->addItem(item);
  }
  list_->setEnabled(true);
  confirm_->setVisible(true);
  info_->setText(U("\n\nLista de ramais cadastrados no PABX."));
  const std::uint8_t own = ctx_.state.configRecord[kOwnExtensionByte];
  // Lifted before a row is selected below, so that the preselection reaches NewSelection and its
  // state is queried like a choice by the user.
  filling_ = false;
  // An index outside the list means no preselection, and the user has to pick an entry.
  if (own >= kExtensionCount) return;
  for (int row = 0; row < list_->count(); ++row) {
    if (list_->item(row)->data(kIndexRole).toInt() == own) {
      list_->setCurrentRow(row);  // a new selection
      return;
    }
  }
}

void OperatorExtensionPage::NewSelection() {
  // Moving away from an earlier selection releases it and locks the controls until the new one is
  // confirmed. A first selection skips this, as the controls are still locked.
  if (selected_ != kNoExtension) {
    if (link_) link_->SendRelease(selected_);
    next_->setEnabled(false);
    offHook_->setEnabled(false);
    onHook_->setEnabled(false);
    ShowConfirm(true);
  }
  const QListWidgetItem* item = list_->currentItem();
  // The entry's own index: two entries of the same name are two extensions.
  selected_ = item ? static_cast<std::uint8_t>(item->data(kIndexRole).toInt()) : kNoExtension;
  state_->clear();
  // Sent after selected_ is set, because the answer is shown only if its index matches. Until then
  // the state text stays empty.
  if (selected_ != kNoExtension && link_) link_->SendStateQuery(selected_);
}

void OperatorExtensionPage::ShowConfirm(bool confirm) {
  confirm_->setVisible(confirm);
  other_->setVisible(!confirm);
}

void OperatorExtensionPage::Confirm() {
  if (selected_ == kNoExtension) return;
  if (link_) link_->SendTake(selected_);
  offHook_->setEnabled(true);
  onHook_->setEnabled(true);
  next_->setEnabled(true);
  ShowConfirm(false);
  info_->setText(U("\n\nVerifique se o ramal está respondendo aos comandos de\ntirar do gancho e colocar no gancho."));
  offHook_->setFocus();
}

// Releases the extension but leaves selected_ and the list row as they are, so pressing Confirm
// again takes the same one.
void OperatorExtensionPage::ChooseOther() {
  if (selected_ != kNoExtension && link_) link_->SendRelease(selected_);
  next_->setEnabled(false);
  offHook_->setEnabled(false);
  onHook_->setEnabled(false);
  ShowConfirm(true);
  info_->setText(U("\n\nEscolha algum ramal para ser usado pela telefonista."));
}

void OperatorExtensionPage::ShowState(std::uint8_t state) { state_->setText(QString::fromStdString(ExtensionStateText(state))); }

}  // namespace vorn::install
