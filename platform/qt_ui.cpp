/*
 * Shows message boxes and beeps without blocking, tracing each request first. MessageBox returns
 * at once, so work that must follow the box belongs in closed, which runs later from the event
 * loop.
 */
#include "platform/qt_ui.h"

#include <QApplication>
#include <QMessageBox>

namespace vorn::platform {

void QtUi::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                      std::function<void()> closed) {
  trace_.Event("msgbox", {{"caption", caption}, {"text", text}});
  // Under test there is nobody to press OK: VORN_AUTO_OK closes boxes at once.
  if (qEnvironmentVariableIsSet("VORN_AUTO_OK")) {
    // Queued so that closed runs after MessageBox has returned, as with a real box, and not inside
    // the caller.
    if (closed) QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(closed), Qt::QueuedConnection);
    return;
  }
  auto* box = new QMessageBox;  // deletes itself once closed
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QString::fromStdString(caption));
  box->setText(QString::fromStdString(text));
  switch (icon) {
    case MessageIcon::kStop: box->setIcon(QMessageBox::Critical); break;
    case MessageIcon::kQuestion: box->setIcon(QMessageBox::Question); break;
    case MessageIcon::kExclamation: box->setIcon(QMessageBox::Warning); break;
    case MessageIcon::kInformation: box->setIcon(QMessageBox::Information); break;
    default: break;
  }
  box->setStandardButtons(QMessageBox::Ok);
  box->setWindowModality(Qt::ApplicationModal);
  // Escape or the window's close button also emits finished, so closed runs however the box is
  // dismissed.
  QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
  box->open();
}

void QtUi::Beep(BeepKind kind) {
  // Any kind but kStop is traced as question; the sound is the same.
  trace_.Event("beep", {{"kind", kind == BeepKind::kStop ? "stop" : "question"}});
  QApplication::beep();
}

}  // namespace vorn::platform
