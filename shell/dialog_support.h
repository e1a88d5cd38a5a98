#pragma once
#include <QBoxLayout>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui_trace.h"

class QLabel;
class QPushButton;

namespace vorn {

// Object names of the controls, after their resource ids: "b1024" for a
// button, "e1002" for an edit, "l1016" for a list, "c1039" for a check box.
QString ControlName(char kind, int id);

// What the operator typed, as the Windows-1252 bytes the settings file and
// the peers hold.
std::string Cp1252Of(const QString& text);

// The access-password digest: CRC-16/KERMIT over the password's
// Windows-1252 bytes, so a password typed here gives the digest the other
// machines of the installation compute.
std::uint16_t PasswordDigest(const QString& password);

// The decimal number an edit holds, as the settings convert it (blanks,
// a sign, the leading digits); false when the text has no digits to give.
bool LeadingNumber(const QString& text, int& value);

// Every operator dialog reports its opening and its end on the UI trace, and
// deletes itself once closed.
void TraceDialog(QDialog& dialog, int id, platform::UiTrace& trace);

// A push button named after its resource id. Like a dialog's button it
// takes Enter while it has the focus; the default stays OK.
QPushButton* Button(QWidget* parent, int id, const char* text);

// A button that acts at once on the PBX or on the applications'
// connections. Enter never presses it, not even while it has the focus, so
// Enter in a dialog is always its OK; a click or Space does.
QPushButton* ActionButton(QWidget* parent, int id, const char* text);

// The prompt of a field, with the field as its buddy (its mnemonic moves
// the focus there).
QLabel* Prompt(QWidget* parent, const char* text, QWidget* field);

// Makes the dialog wide enough for its caption: the window manager's title
// bar then shows it whole beside its own buttons.
void FitCaption(QWidget& window);

// The OK button (the default) and the cancel button, in a row of their own
// at the foot of `layout` (pushed right when `right`); OK runs `ok`, cancel
// rejects the dialog.
void AddOkCancelRow(QDialog& dialog, QBoxLayout& layout, const char* cancelText, std::function<void()> ok,
                    bool right = false);

}  // namespace vorn
