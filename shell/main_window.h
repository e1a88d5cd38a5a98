#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "pbx/build_profile.h"
#include "pbx/screen.h"
#include "platform/ui_trace.h"
#include "shell/server_shell.h"
#include "shell/status_lamp.h"

class QDialog;
class QPushButton;
class QMenu;

namespace vorn {

// The server's small main window: four status lamps, the configuration
// buttons, the serial-port row, the version label and the tray icon.
// Minimising hides it to the tray; closing it shuts the server down.
class MainWindow : public QWidget, public ShellWindow {
  Q_OBJECT

 public:
  MainWindow(const BuildProfile& profile, platform::UiTrace& trace);
  ~MainWindow() override;

  // Called by the window's close message (close box, SIGTERM).
  void SetCloseHandler(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  // The configuration buttons (1004, 1015, 1020) report their command id.
  // They stay disabled until a handler is set.
  void SetCommandHandler(std::function<void(int)> onCommand);

  void SetLamp(Lamp lamp, bool lit);
  bool lampLit(Lamp lamp) const { return lit_[static_cast<int>(lamp)] == 1; }
  void SetSerialPortField(const std::string& text);
  void ShowNormalAndFocus();
  void HideToTray();
  void ShowAbout();
  void ShowHelp();

  // ShellWindow
  void AskTerms(std::function<void(bool)> answered) override;
  void AddAboutMenuItem(const std::string& text) override;
  void AddTrayIcon() override;
  void RemoveTrayIcon() override;
  void SetVersionLabel(const std::string& text) override;
  void QuitProgram() override;

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool TrayUsable() const;

  const BuildProfile& profile_;
  bool raisedOnce_ = false;
  platform::UiTrace& trace_;
  std::function<void()> onClose_;
  std::function<void(int)> onCommand_;
  std::array<StatusLamp*, 4> lamps_{};
  std::array<int, 4> lit_{-1, -1, -1, -1};  // -1: not shown yet
  QLineEdit* portField_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  std::vector<QPushButton*> commandButtons_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QMenu* systemMenu_ = nullptr;
  QDialog* terms_ = nullptr;  // while the terms dialog is open
  bool closing_ = false;
  bool quitting_ = false;
};

}  // namespace vorn
