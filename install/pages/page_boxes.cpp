#include "install/pages/page_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

namespace vorn::install {

void QtPageBoxes::Show(QWidget& page, const std::string& text, const std::string& caption,
                       platform::MessageIcon icon, std::function<void()> closed) {
  trace_.Event("msgbox", {{"caption", caption}, {"text", text}});
  if (qEnvironmentVariableIsSet("VORN_AUTO_OK")) {
    // Queued on the page: gone with it, never after it.
    if (closed) QMetaObject::invokeMethod(&page, std::move(closed), Qt::QueuedConnection);
    return;
  }
  auto* box = new QMessageBox(&page);
  box->setObjectName("box");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QString::fromStdString(caption));
  box->setText(QString::fromStdString(text));
  switch (icon) {
    case platform::MessageIcon::kStop: box->setIcon(QMessageBox::Critical); break;
    case platform::MessageIcon::kQuestion: box->setIcon(QMessageBox::Question); break;
    case platform::MessageIcon::kExclamation: box->setIcon(QMessageBox::Warning); break;
    case platform::MessageIcon::kInformation: box->setIcon(QMessageBox::Information); break;
    default: break;
  }
  box->setStandardButtons(QMessageBox::Ok);
  // The page's own context: once the page is gone, nothing runs.
  QObject::connect(box, &QDialog::finished, &page, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
  box->open();  // window-modal for its parent, the page
}

void DropBoxesOf(QWidget& page) {
  // The boxes are the page's children and go with it; from here on their
  // end reaches nothing of the page.
  for (QMessageBox* box : page.findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly))
    QObject::disconnect(box, nullptr, &page, nullptr);
}

}  // namespace vorn::install
