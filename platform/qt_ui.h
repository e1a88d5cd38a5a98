#pragma once
#include "platform/ui.h"
#include "platform/ui_trace.h"

namespace vorn::platform {

// Message boxes and beeps on Qt Widgets, recorded in the UI trace.
class QtUi final : public Ui {
 public:
  explicit QtUi(UiTrace& trace) : trace_(trace) {}
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                  std::function<void()> closed) override;
  void Beep(BeepKind kind) override;

 private:
  UiTrace& trace_;
};

}  // namespace vorn::platform
