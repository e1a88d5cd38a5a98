#include "shell/error_alarm.h"

#include <cstdio>

namespace vorn {

ErrorAlarms::ErrorAlarms(platform::EventLoop& loop, platform::Ui& ui, ViewFactory makeView)
    : loop_(loop), ui_(ui), makeView_(std::move(makeView)) {}

ErrorAlarms::~ErrorAlarms() {
  if (alarm_ && alarm_->beepTimer) loop_.KillTimer(alarm_->beepTimer);
}

void ErrorAlarms::ShowErrorAlarm(const std::string& captionDetail, const std::string& text) {
  if (alarm_) return;
  alarm_ = std::make_unique<ErrorAlarm>();
  alarm_->captionDetail = captionDetail;
  alarm_->text = text;
  OpenWindow();
}

void ErrorAlarms::OpenWindow() {
  // A second alarm never stays, even if one slipped past the reference check.
  if (alarmShowing_) {
    alarm_.reset();
    return;
  }
  alarmShowing_ = true;
  char caption[kCaptionRoom];
  std::snprintf(caption, sizeof caption, "Falha no Vorn - %s", alarm_->captionDetail.c_str());
  alarm_->caption = caption;
  alarm_->view = makeView_ ? makeView_() : nullptr;
  if (alarm_->view) alarm_->view->Open(alarm_->caption, alarm_->text);
  alarm_->beepTimer = loop_.SetTimer(kBeepPeriodMs, [this] { ui_.Beep(platform::BeepKind::kStop); });
  ui_.Beep(platform::BeepKind::kStop);
}

void ErrorAlarms::CloseAlarm() {
  if (!alarm_) return;
  if (alarm_->beepTimer) loop_.KillTimer(alarm_->beepTimer);
  alarm_->beepTimer = 0;
  // The view may be the caller (its OK button); drop it once back in the loop.
  std::shared_ptr<AlarmView> view(std::move(alarm_->view));
  alarm_.reset();
  alarmShowing_ = false;
  if (view) loop_.Post([view] {});
}

void ErrorAlarms::WithdrawAlarm(const std::string& captionDetail, const std::string& text) {
  if (alarm_ && alarm_->captionDetail == captionDetail && alarm_->text == text) CloseAlarm();
}

}  // namespace vorn
