#pragma once
#include <functional>
#include <string>

#include "shell/server_shell.h"

namespace vorn {

// The start-up's window without a display: no terms dialog can be shown, so
// terms not yet accepted end the start with a word on what to do; the
// about item, the tray icon and the version label have nowhere to go.
class HeadlessWindow final : public ShellWindow {
 public:
  HeadlessWindow(const BuildProfile& profile, std::function<void()> quit)
      : profile_(profile), quit_(std::move(quit)) {}

  void AskTerms(std::function<void(bool)> answered) override;
  void AddAboutMenuItem(const std::string&) override {}
  void AddTrayIcon() override {}
  void RemoveTrayIcon() override {}
  void SetVersionLabel(const std::string&) override {}
  void QuitProgram() override {
    if (quit_) quit_();
  }

 private:
  const BuildProfile& profile_;
  std::function<void()> quit_;
};

}  // namespace vorn
