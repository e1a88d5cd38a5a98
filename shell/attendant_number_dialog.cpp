/*
 * Asks for a number and turns it into a party code through the mirror. Ok accepts the dialog only
 * for a code below kQueueExtension; for any other it returns with the dialog still open and party_
 * unchanged, so the user can correct the text.
 */
#include "shell/attendant_number_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "pbx/mirror.h"
#include "resources/resource_ids.h"
#include "shell/dialog_support.h"

namespace vorn {

AttendantNumberDialog::AttendantNumberDialog(const Mirror& mirror, platform::UiTrace& trace, QWidget* parent)
    : QDialog(parent), mirror_(mirror) {
  setWindowTitle(QString::fromUtf8("Escolha o ramal"));
  TraceDialog(*this, res::kAttendantNumberDialog, trace);
  auto* layout = new QVBoxLayout(this);
  number_ = new QLineEdit(this);
  number_->setObjectName(ControlName('e', res::kAttendantNumberEdit));
  number_->setMaxLength(5);
  layout->addWidget(Prompt(this, "&Número do ramal:", number_));
  layout->addWidget(number_);
  AddOkCancelRow(*this, *layout, "Cancela", [this] { Ok(); });
  FitCaption(*this);
}

void AttendantNumberDialog::Ok() {
  const std::uint16_t code = mirror_.PartyCodeOfNumber(Cp1252Of(number_->text()));
  // Only an extension can attend, and not the queue extension itself.
  if (code >= party::kQueueExtension) return;
  // Stored before accept, because accept emits the accepted signal and a slot connected to it may
  // read party() right then.
  party_ = static_cast<std::uint8_t>(code);
  accept();
}

}  // namespace vorn
