/*
 * Edits the list of queue attendants directly in the PBX mirror. Fill loads the rows in the order
 * of attendantList, so row i stands for entry i; Add and Delete change both sides alike to keep
 * that true, then Store writes the list to the settings. New only opens the number dialog and
 * returns, and its accepted signal later brings the chosen party to Add. Each change is stored at
 * once, so closing the dialog has nothing left to save or undo.
 */
#include "shell/attendants_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

#include "pbx/mirror.h"
#include "pbx/settings.h"
#include "platform/cp1252.h"
#include "resources/resource_ids.h"
#include "shell/attendant_number_dialog.h"
#include "shell/dialog_support.h"
#include "shell/server_core.h"

namespace vorn {

namespace {

QString DisplayText(const Mirror& mirror, std::uint8_t party) {
  // Forms shorter than five bytes leave the rest as it was, unterminated.
  char text[5] = {};
  mirror.DisplayNumberOfParty(party, text);
  // Five characters fill the array with no terminator, so the scan is bounded by its size; a
  // shorter number stops at the zero fill, "201" giving n = 3.
  std::size_t n = 0;
  while (n < sizeof text && text[n] != '\0') ++n;
  return QString::fromStdString(platform::Cp1252ToUtf8(std::string(text, n)));
}

}  // namespace

AttendantsDialog::AttendantsDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent)
    : QDialog(parent), core_(core), trace_(trace) {
  setWindowTitle(QString::fromUtf8("Atendedores de Fila"));
  TraceDialog(*this, res::kAttendantsDialog, trace);
  auto* layout = new QHBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(ControlName('l', res::kAttendantList));
  list_->setMinimumSize(120, 160);
  layout->addWidget(list_);
  auto* column = new QVBoxLayout;
  newButton_ = Button(this, res::kNewAttendantButton, "Novo");
  QPushButton* deleteButton = Button(this, res::kDeleteAttendantButton, "Apaga");
  // OK closes it: Enter is OK, never "Novo".
  QPushButton* ok = Button(this, res::kOkButton, "OK");
  ok->setDefault(true);
  column->addWidget(newButton_);
  column->addWidget(deleteButton);
  column->addStretch();
  column->addWidget(ok);
  layout->addLayout(column);
  connect(newButton_, &QPushButton::clicked, this, [this] { New(); });
  connect(deleteButton, &QPushButton::clicked, this, [this] { Delete(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  FitCaption(*this);
  Fill();
}

void AttendantsDialog::Fill() {
  const Mirror& m = core_.pbx().mirror;
  list_->clear();
  for (int i = 0; i < m.attendantCount; ++i) list_->addItem(DisplayText(m, m.attendantList[i]));
  // The list holds 96 attendants; one more would overrun it.
  newButton_->setEnabled(m.attendantCount < Mirror::kExtensions);
}

void AttendantsDialog::New() {
  if (core_.pbx().mirror.attendantCount >= Mirror::kExtensions) return;
  auto* dialog = new AttendantNumberDialog(core_.pbx().mirror, trace_, this);
  connect(dialog, &QDialog::accepted, this, [this, dialog] { Add(dialog->party()); });
  dialog->open();
}

void AttendantsDialog::Add(std::uint8_t party) {
  Mirror& m = core_.pbx().mirror;
  // The loop has run since New checked the count, so the room is checked again before writing past
  // the last entry.
  if (m.attendantCount >= Mirror::kExtensions) return;
  m.attendantList[m.attendantCount++] = party;
  list_->addItem(DisplayText(m, party));
  newButton_->setEnabled(m.attendantCount < Mirror::kExtensions);
  Store();
}

void AttendantsDialog::Delete() {
  Mirror& m = core_.pbx().mirror;
  const int row = list_->currentRow();
  // A list can have a current row with nothing selected, so the selection is checked too;
  // otherwise Delete could remove an entry the user sees no mark on.
  if (row < 0 || row >= m.attendantCount || list_->selectedItems().isEmpty()) return;
  // Closes the gap and keeps the order: deleting row 1 of 5, 8, 9 gives 5, 9, 9, and the lower
  // count then drops the last one.
  for (int i = row; i + 1 < m.attendantCount; ++i) m.attendantList[i] = m.attendantList[i + 1];
  --m.attendantCount;
  // takeItem hands the item over to the caller, so it must be deleted here.
  delete list_->takeItem(row);
  newButton_->setEnabled(true);
  Store();
}

void AttendantsDialog::Store() {
  const Mirror& m = core_.pbx().mirror;
  core_.settings().WriteText(key::kPabx, key::kAtendedores, FormatAttendantList(m.attendantList, m.attendantCount));
}

}  // namespace vorn
