#pragma once
#include <QDialog>
#include <functional>

#include "install/pages/wizard_context.h"

class QMenu;
class QTextEdit;

namespace vorn::install {

// The program's main window: the terms of responsibility from the medium.
class TermsPage : public QDialog {
 public:
  TermsPage(WizardContext& ctx, QWidget* parent = nullptr);

  // Reads the settings and the terms file. False when the terms file is
  // missing: the message box is up and `quit` runs once it is closed.
  bool Load(std::function<void()> quit);

  // "Aceito" runs this (after hiding the page); "Não Aceito" runs `declined`.
  void SetHandlers(std::function<void()> accepted, std::function<void()> declined);

  // The window's menu: the system menu has no counterpart here, so its extra
  // item "&About Install..." lives in the page's context menu.
  QMenu* systemMenu() const { return systemMenu_; }

  // Escape and the close box decline, as "Não Aceito" does: the page is
  // the program's window, and hiding it would leave the program running
  // with nothing on the screen.
  void reject() override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  WizardContext& ctx_;
  QTextEdit* text_;
  QMenu* systemMenu_;
  std::function<void()> accepted_;
  std::function<void()> declined_;
};

}  // namespace vorn::install
