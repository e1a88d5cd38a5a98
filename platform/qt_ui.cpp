#include "platform/qt_ui.h"

#include <QApplication>
#include <QMessageBox>

namespace vorn::platform {

void QtUi::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
  trace_.Event("msgbox", {{"caption", caption}, {"text", text}});
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case MessageIcon::kStop: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::kQuestion: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::kExclamation: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::kInformation: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  box.setStandardButtons(QMessageBox::Ok);
  // Under test there is nobody to press OK: VORN_AUTO_OK closes boxes at once.
  if (qEnvironmentVariableIsSet("VORN_AUTO_OK")) return;
  box.exec();
}

void QtUi::Beep(BeepKind kind) {
  trace_.Event("beep", {{"kind", kind == BeepKind::kStop ? "stop" : "question"}});
  QApplication::beep();
}

}  // namespace vorn::platform
