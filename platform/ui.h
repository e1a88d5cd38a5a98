#pragma once
#include <string>

namespace vorn::platform {

enum class MessageIcon { kNone, kStop, kQuestion, kExclamation, kInformation };
enum class BeepKind { kStop, kQuestion };

// Message boxes and beeps. Core code reaches them only through this
// interface; the programs use the Qt implementation, tests a fake.
class Ui {
 public:
  virtual ~Ui() = default;
  // Modal: returns when the user has pressed OK.
  virtual void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
  virtual void Beep(BeepKind kind) = 0;
};

}  // namespace vorn::platform
