#pragma once
#include <QDialog>

#include <functional>

#include "platform/ui_trace.h"
#include "shell/error_alarm.h"

namespace vorn {

// The error alarm's window: modeless, centred on the screen, a caption, the
// text and an OK button. OK, Escape and a close request all close it.
class AlarmWindow : public QDialog, public AlarmView {
  Q_OBJECT

 public:
  AlarmWindow(platform::UiTrace& trace, std::function<void()> onClosed);
  ~AlarmWindow() override;

  void Open(const std::string& caption, const std::string& text) override;

 protected:
  void done(int result) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  platform::UiTrace& trace_;
  std::function<void()> onClosed_;
  bool closed_ = false;
};

}  // namespace vorn
