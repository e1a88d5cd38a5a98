/*
 * Stands in for the shell's window in tests: it records what the shell asks for in public fields
 * and answers the terms question inside the call, with the value of acceptTerms.
 */
#pragma once
#include <functional>
#include <string>

#include "shell/server_shell.h"

namespace vorn::test {

class FakeShellWindow : public ShellWindow {
 public:
  // Answers at once, as the user would without the loop turning.
  void AskTerms(std::function<void(bool)> answered) override {
    ++termsShown;
    // Runs before the answer is given, so a test can look at the state while the question is open,
    // or still change acceptTerms.
    if (onTerms) onTerms();
    answered(acceptTerms);
  }
  void AddAboutMenuItem(const std::string& text) override { aboutItem = text; }
  void AddTrayIcon() override { tray = true; }
  void RemoveTrayIcon() override { tray = false; }
  void SetVersionLabel(const std::string& text) override { version = text; }
  void QuitProgram() override { ++quits; }

  bool acceptTerms = true;
  std::function<void()> onTerms;
  int termsShown = 0;
  bool tray = false;
  int quits = 0;
  std::string aboutItem;
  std::string version;
};

}  // namespace vorn::test
