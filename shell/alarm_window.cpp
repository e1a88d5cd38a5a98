/*
 * Shows an alarm text in a modeless dialog and reports its end once. Open fills the window and
 * shows it; the OK button and a close request both end in done, which traces the closing and calls
 * onClosed_ the first time only.
 */
#include "shell/alarm_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

#include "resources/resource_ids.h"
#include "shell/dialog_support.h"

namespace vorn {

AlarmWindow::AlarmWindow(platform::UiTrace& trace, std::function<void()> onClosed)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      trace_(trace),
      onClosed_(std::move(onClosed)) {
  setModal(false);
  // Closing only hides the window; the object lives on until its owner deletes it.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

// Withdrawn (its cause gone) or dropped at the end, it goes without its
// OK; the trace says so all the same.
AlarmWindow::~AlarmWindow() {
  if (!closed_) trace_.Event("alarm_closed");
}

void AlarmWindow::Open(const std::string& caption, const std::string& text) {
  setWindowTitle(QString::fromStdString(caption));
  auto* layout = new QVBoxLayout(this);
  auto* body = new QTextEdit(this);
  body->setObjectName("e1030");
  body->setReadOnly(true);
  body->setTabChangesFocus(true);  // read only: Tab goes on to OK
  body->setPlainText(QString::fromStdString(text));
  // Alignment applies to the selected paragraphs, so everything is selected first; moving the
  // cursor to the start afterwards drops the selection.
  body->selectAll();
  body->setAlignment(Qt::AlignCenter);
  body->moveCursor(QTextCursor::Start);
  body->setMinimumSize(320, 90);
  layout->addWidget(body);
  QPushButton* ok = Button(this, res::kOkButton, "OK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  FitCaption(*this);
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Needs the final size, hence adjustSize first: centre (959, 539) less a half size of (169,
    // 79) puts the corner at (790, 460).
    move(screen->availableGeometry().center() - rect().center());
  }
  trace_.Event("alarm", {{"caption", caption}, {"text", text}});
  show();
}

void AlarmWindow::done(int result) {
  QDialog::done(result);
  if (closed_) return;
  // Set before the callback, so that neither a second done nor the destructor traces the closing
  // again.
  closed_ = true;
  trace_.Event("alarm_closed");
  if (onClosed_) onClosed_();
}

void AlarmWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  done(QDialog::Rejected);
}

}  // namespace vorn
