#pragma once
#include <QDialog>

#include <string>

#include "platform/ui_trace.h"

class QListWidget;

namespace vorn {

class ServerCore;

// "Selecionar Porta COM": picks the PBX's serial port. OK stores the name
// and reopens the port from the settings; the dialog closes only when the
// port opened, else the stored name is emptied (the next start searches
// again) and the dialog stays open.
class SerialPortDialog : public QDialog {
  Q_OBJECT

 public:
  SerialPortDialog(ServerCore& core, platform::UiTrace& trace, QWidget* parent);

  // The port that opened, after OK.
  const std::string& portName() const { return portName_; }

 private:
  void Ok();

  ServerCore& core_;
  QListWidget* ports_ = nullptr;
  std::string portName_;
};

}  // namespace vorn
