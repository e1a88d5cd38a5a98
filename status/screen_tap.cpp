/*
 * Forwards each screen call first and then records what the status page needs, so the real screen
 * is served before the change callback runs. Lamps, port name and a ring of alarms are the state
 * kept.
 */
#include "status/screen_tap.h"

#include <utility>

namespace vorn {

const ScreenTap::Alarm& ScreenTap::alarm(int newest) const {
  // Adding 2 * kAlarms keeps the sum from going negative: next_ 0 and newest 9 give 10, so slot 0.
  // Callers keep newest below alarmCount().
  return alarms_[static_cast<std::size_t>((next_ - 1 - newest + 2 * kAlarms) % kAlarms)];
}

void ScreenTap::MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                           std::function<void()> closed) {
  screen_.MessageBox(text, caption, icon, std::move(closed));
}

void ScreenTap::SetLamp(Lamp l, bool lit) {
  screen_.SetLamp(l, lit);
  bool& shown = lamps_[static_cast<std::size_t>(l)];
  if (shown == lit) return;
  shown = lit;
  Changed();
}

void ScreenTap::SetSerialPortField(const std::string& portName) {
  screen_.SetSerialPortField(portName);
  portName_ = portName;
  Changed();
}

void ScreenTap::ShowErrorAlarm(const std::string& captionDetail, const std::string& text) {
  screen_.ShowErrorAlarm(captionDetail, text);
  const std::int64_t now = clock_.EpochMs();
  if (alarmCount_ > 0) {
    Alarm& last = alarms_[static_cast<std::size_t>((next_ - 1 + kAlarms) % kAlarms)];
    // Only the newest alarm is compared, so A, B, A fills three slots.
    if (last.captionDetail == captionDetail && last.text == text) {
      last.lastMs = now;
      ++last.times;
      Changed();
      return;
    }
  }
  // Once the ring is full, this overwrites the oldest alarm.
  alarms_[static_cast<std::size_t>(next_)] = Alarm{now, now, 1, captionDetail, text};
  next_ = (next_ + 1) % kAlarms;
  if (alarmCount_ < kAlarms) ++alarmCount_;
  Changed();
}

void ScreenTap::RefreshConnectionsDialog() {
  screen_.RefreshConnectionsDialog();
  Changed();
}

}  // namespace vorn
