#pragma once
#include <functional>
#include <string>

namespace vorn::platform {

enum class MessageIcon { kNone, kStop, kQuestion, kExclamation, kInformation };
enum class BeepKind { kStop, kQuestion };

// Message boxes and beeps. Core code reaches them only through this
// interface; the programs use the Qt implementation, tests a fake.
class Ui {
 public:
  virtual ~Ui() = default;
  // Shows a box with one OK button and returns at once: the GUI thread
  // never waits in a loop of its own. `closed` runs from the loop once the
  // user has pressed OK (the programs that end after a box end there).
  virtual void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                          std::function<void()> closed) = 0;
  virtual void Beep(BeepKind kind) = 0;
};

}  // namespace vorn::platform
