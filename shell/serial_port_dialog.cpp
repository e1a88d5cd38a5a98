#include "shell/serial_port_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "pbx/settings.h"
#include "resources/resource_ids.h"
#include "shell/dialog_support.h"
#include "shell/server_core.h"

namespace vorn {

namespace {
const char* const kPortNames[] = {"COM1", "COM2", "COM3", "COM4"};
}

SerialPortDialog::SerialPortDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent)
    : QDialog(parent), core_(core) {
  setWindowTitle(QString::fromUtf8("Selecionar Porta COM"));
  TraceDialog(*this, res::kSerialPortDialog, trace);
  auto* layout = new QVBoxLayout(this);
  ports_ = new QListWidget(this);
  ports_->setObjectName(ControlName('l', res::kSerialPortList));
  for (const char* name : kPortNames) ports_->addItem(QString::fromUtf8(name));
  ports_->setCurrentRow(0);
  ports_->setMinimumSize(160, 90);
  layout->addWidget(Prompt(this, "&Porta serial:", ports_));
  layout->addWidget(ports_);
  AddOkCancelRow(*this, *layout, "Cancel", [this] { Ok(); });
  FitCaption(*this);
  connect(ports_, &QListWidget::itemDoubleClicked, this, [this] { Ok(); });
}

void SerialPortDialog::Ok() {
  QListWidgetItem* item = ports_->currentItem();
  if (!item) return;
  const std::string name = item->text().toStdString();
  Settings& s = core_.settings();
  // Must come before OpenSerialPort(), which takes no name.
  s.WriteText(key::kSerial, key::kPorta, name);
  // Only a result of exactly 1 counts as opened; any other value keeps the dialog up.
  if (core_.pbx().OpenSerialPort() == 1) {
    portName_ = name;
    accept();
    return;
  }
  // The port's alarm has told the operator why.
  s.WriteText(key::kSerial, key::kPorta, "");
}

}  // namespace vorn
