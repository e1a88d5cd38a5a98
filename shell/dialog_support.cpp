#include "shell/dialog_support.h"

#include "pbx/crc16.h"
#include "platform/cp1252.h"
#include "platform/text.h"

namespace vorn {

QString ControlName(char kind, int id) { return QString("%1%2").arg(QChar(kind)).arg(id); }

std::string Cp1252Of(const QString& text) { return platform::Utf8ToCp1252(text.toStdString()); }

std::uint16_t PasswordDigest(const QString& password) {
  const std::string bytes = Cp1252Of(password);
  return Crc16Kermit(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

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
  QObject::connect(&dialog, &QDialog::finished, &dialog, [id, &trace](int result) {
    trace.Event("dialog", {{"id", id}, {"open", false}, {"ok", result == QDialog::Accepted}});
  });
}

}  // namespace vorn
