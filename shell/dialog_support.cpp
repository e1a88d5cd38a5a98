/*
 * Gives the operator dialogs their common parts: named controls, text and number conversion, the
 * opening and closing trace, and the usual buttons. A dialog's constructor calls these while it
 * builds itself; the functions keep no state of their own. TraceDialog ties the dialog's lifetime
 * to its closing, so dialogs that use it must be created with new.
 */
#include "shell/dialog_support.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "pbx/crc16.h"
#include "platform/cp1252.h"
#include "platform/text.h"
#include "resources/resource_ids.h"

namespace vorn {

QString ControlName(char kind, int id) { return QString("%1%2").arg(QChar(kind)).arg(id); }

std::string Cp1252Of(const QString& text) { return platform::Utf8ToCp1252(text.toStdString()); }

std::uint16_t PasswordDigest(const QString& password) {
  // The conversion decides the digest: "ç" is one byte in Windows-1252 but two in UTF-8, which
  // would give another CRC.
  const std::string bytes = Cp1252Of(password);
  return Crc16Kermit(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Leaves `value` untouched when it returns false, which callers rely on for their defaults. "
// 12abc" gives 12 and "-5" gives -5, while "+", "- 5" and "abc" give false.
bool LeadingNumber(const QString& text, int& value) {
  const std::string s = text.trimmed().toStdString();
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  value = platform::ParseLeadingInt(s);
  return true;
}

void TraceDialog(QDialog& dialog, int id, platform::UiTrace& trace) {
  dialog.setAttribute(Qt::WA_DeleteOnClose);
  trace.Event("dialog", {{"id", id}, {"open", true}});
  // The trace is held by reference and must outlive the dialog. Escape or cancel reports ok as
  // false.
  QObject::connect(&dialog, &QDialog::finished, &dialog, [id, &trace](int result) {
    trace.Event("dialog", {{"id", id}, {"open", false}, {"ok", result == QDialog::Accepted}});
  });
}

QPushButton* Button(QWidget* parent, int id, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(ControlName('b', id));
  return b;
}

QPushButton* ActionButton(QWidget* parent, int id, const char* text) {
  QPushButton* b = Button(parent, id, text);
  // Push buttons inside a QDialog are auto-default unless told otherwise, and would take Enter
  // while focused.
  b->setAutoDefault(false);
  return b;
}

QLabel* Prompt(QWidget* parent, const char* text, QWidget* field) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setBuddy(field);
  return label;
}

void FitCaption(QWidget& window) {
  // Title bars draw the caption in a bold face, often a size larger than
  // the dialog's; beside it go the window's icon and the manager's buttons.
  constexpr int kTitleBarRoom = 130;
  QFont font = window.font();
  font.setBold(true);
  // The point size is -1 for a font set in pixels; such a font is only made bold.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.15);
  const int caption = QFontMetrics(font).horizontalAdvance(window.windowTitle());
  window.setMinimumWidth(std::max(window.minimumWidth(), caption + kTitleBarRoom));
}

void AddOkCancelRow(QDialog& dialog, QBoxLayout& layout, const char* cancelText, std::function<void()> ok,
                    bool right) {
  auto* row = new QHBoxLayout;
  QPushButton* okButton = Button(&dialog, res::kOkButton, "OK");
  okButton->setDefault(true);
  QPushButton* cancel = Button(&dialog, res::kCancelButton, cancelText);
  if (right) row->addStretch();
  row->addWidget(okButton);
  row->addWidget(cancel);
  layout.addLayout(row);
  // OK does not close the dialog by itself: `ok` has to accept it.
  QObject::connect(okButton, &QPushButton::clicked, &dialog, std::move(ok));
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
}

}  // namespace vorn
