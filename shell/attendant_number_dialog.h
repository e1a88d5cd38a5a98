#pragma once
#include <QDialog>

#include <cstdint>

#include "platform/ui_trace.h"

class QLineEdit;

namespace vorn {

class Mirror;

// "Escolha o ramal": the number of an extension to add as an attendant.
// OK closes it only when the number is an extension's; party() is then
// that extension.
class AttendantNumberDialog : public QDialog {
  Q_OBJECT

 public:
  AttendantNumberDialog(const Mirror& mirror, platform::UiTrace& trace, QWidget* parent);

  std::uint8_t party() const { return party_; }

 private:
  void Ok();

  const Mirror& mirror_;
  QLineEdit* number_ = nullptr;
  std::uint8_t party_ = 0;
};

}  // namespace vorn
