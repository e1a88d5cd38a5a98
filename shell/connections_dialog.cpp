/*
 * Lets the operator choose how the extension is initialised and drop connected applications. The
 * constructor lists the connections, selects the stored mode and only then connects the signals. A
 * pick in the combo box and the button both end in ApplyMode, which tells the PBX and then the
 * settings. Both widgets work by position: a combo index is the mode's value, and a list row is a
 * slot of the connection table, so neither may be sorted or filtered.
 */
#include "shell/connections_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

#include "pbx/init_mode.h"
#include "pbx/settings.h"
#include "resources/resource_ids.h"
#include "shell/dialog_support.h"
#include "shell/server_core.h"

namespace vorn {

namespace {
constexpr std::size_t kModeRoom = 3;  // two characters and the terminator
// Holds the peer's port on each list line, by which RefreshConnections finds the selected
// application again.
constexpr int kPeerPortRole = Qt::UserRole;
}  // namespace


ConnectionsDialog::ConnectionsDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent)
    : QDialog(parent), core_(core) {
  setWindowTitle(QString::fromUtf8("Conexões"));
  TraceDialog(*this, res::kConnectionsDialog, trace);
  auto* layout = new QVBoxLayout(this);

  auto* modeGroup = new QGroupBox(QString::fromUtf8("Conexão do Ramal com o PABX"), this);
  auto* modeRow = new QHBoxLayout(modeGroup);
  modes_ = new QComboBox(modeGroup);
  modes_->setObjectName(ControlName('l', res::kModeList));
  for (const code::InitModeRow& m : code::mode::kRows) modes_->addItem(QString::fromUtf8(m.label));
  // Both act at once, on the PBX and on an application: Enter never
  // presses them; it is OK, which closes the dialog.
  QPushButton* initialize = ActionButton(modeGroup, res::kInitializeButton, "Inicializar");
  modeRow->addWidget(modes_, 1);
  modeRow->addWidget(initialize);
  layout->addWidget(modeGroup);

  auto* appGroup = new QGroupBox(QString::fromUtf8("Conexões TCP com as aplicações"), this);
  auto* appRow = new QHBoxLayout(appGroup);
  connections_ = new QListWidget(appGroup);
  connections_->setObjectName(ControlName('l', res::kConnectionList));
  connections_->setMinimumSize(180, 140);
  QPushButton* disconnect = ActionButton(appGroup, res::kDisconnectButton, "Desligar");
  appRow->addWidget(connections_, 1);
  appRow->addWidget(disconnect, 0, Qt::AlignTop);
  layout->addWidget(appGroup);

  auto* okRow = new QHBoxLayout;
  QPushButton* ok = Button(this, res::kOkButton, "OK");
  ok->setDefault(true);
  okRow->addStretch();
  okRow->addWidget(ok);
  layout->addLayout(okRow);
  FitCaption(*this);

  RefreshConnections();
  // The stored mode is selected by code, which applies nothing; it is
  // written back as it was read.
  const std::string stored =
      core_.settings().ReadText(key::kRamal, key::kModoInicializacao, kDefaultInitMode, kModeRoom);
  core_.settings().WriteText(key::kRamal, key::kModoInicializacao, stored);
  // Stays -1 when the stored text has no number. A text without digits or a value outside 0 to
  // kModes - 1 selects nothing, and the Inicializar button then does nothing, as ApplyMode refuses
  // -1.
  int mode = -1;
  if (LeadingNumber(QString::fromStdString(stored), mode) && mode >= 0 && mode < kModes)
    modes_->setCurrentIndex(mode);
  else
    modes_->setCurrentIndex(-1);

  // activated: the operator's choice only, never a selection made by code.
  connect(modes_, &QComboBox::activated, this, [this](int position) { ApplyMode(position); });
  // Applies the mode already shown once more, without a new pick from the list.
  connect(initialize, &QPushButton::clicked, this, [this] { ApplyMode(modes_->currentIndex()); });
  connect(disconnect, &QPushButton::clicked, this, [this] { Disconnect(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void ConnectionsDialog::RefreshConnections() {
  QListWidgetItem* selected = connections_->currentItem();
  // A list can have a current line that is not selected; only a real selection is carried over.
  const bool hadSelection = selected && selected->isSelected();
  // The port is copied out now because clear() deletes the items, and `selected` must not be used
  // after it.
  const QVariant selectedPort = hadSelection ? selected->data(kPeerPortRole) : QVariant();
  connections_->clear();
  AppLink& app = core_.app();
  for (int i = 0; i < app.connectionCount(); ++i) {
    const ConnectionEntry& e = app.entry(i);
    // Giving the list as parent appends the item, so row i is slot i. Disconnect depends on this.
    auto* item = new QListWidgetItem(QString::fromStdString(e.peerAddress), connections_);
    item->setData(kPeerPortRole, static_cast<uint>(e.peerPort));
    if (hadSelection && selectedPort.toUInt() == e.peerPort) connections_->setCurrentItem(item);
  }
}

// The range test covers the empty selection (-1) and makes the cast to eight bits lossless.
void ConnectionsDialog::ApplyMode(int position) {
  if (position < 0 || position >= kModes) return;
  core_.pbx().SetInitMode(static_cast<std::uint8_t>(position));
  core_.settings().WriteText(key::kRamal, key::kModoInicializacao, std::to_string(position));
}

void ConnectionsDialog::Disconnect() {
  QListWidgetItem* item = connections_->currentItem();
  // Without a selected line there is nothing to release, even if one is still current.
  if (!item || !item->isSelected()) return;
  // The line's position is the slot's: the list follows every change of
  // the table.
  core_.app().ReleaseSlot(connections_->row(item));
}

}  // namespace vorn
