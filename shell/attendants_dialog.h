#pragma once
#include <QDialog>

#include "platform/ui_trace.h"

class QListWidget;
class QPushButton;

namespace vorn {

class ServerCore;

// "Atendedores de Fila": the attendant list, one line per attendant in list
// order; every addition and removal is stored at once. The PBX hears of the
// change when the attendants are next initialised.
class AttendantsDialog : public QDialog {
  Q_OBJECT

 public:
  AttendantsDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent);

 private:
  void Fill();
  void New();
  void Add(std::uint8_t party);
  void Delete();
  void Store();

  ServerCore& core_;
  platform::UiTrace& trace_;
  QListWidget* list_ = nullptr;
  QPushButton* newButton_ = nullptr;
};

}  // namespace vorn
