#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

#include "install/pages/wizard_context.h"
#include "install/pages/wizard_page.h"

namespace vorn::install {

// The order of the pages: the build choice once, then the steps 1 (serial
// port, then install folder), 2 (operator extension) and 4 (final
// settings); Next doubles the step, Back halves it. Each page is made anew
// when shown and opened without a loop of its own.
class Wizard : public QObject {
 public:
  explicit Wizard(WizardContext& ctx, QWidget* parent = nullptr) : ctx_(ctx), parent_(parent) {}

  // `done` gets the wizard's result: Next, Back or Abort (Back and Abort
  // also when the build choice was not made).
  void Run(std::function<void(int)> done);

  // The page now shown (for the tests that drive the wizard).
  WizardPage* currentPage() const { return current_; }
  int step() const { return step_; }

 private:
  void Show(WizardPage* page, std::function<void(int)> ended);
  void RunStep();
  void StepEnded(int result);
  void End(int result);

  WizardContext& ctx_;
  QWidget* parent_;
  QPointer<WizardPage> current_;
  int step_ = 1;
  std::function<void(int)> done_;
};

}  // namespace vorn::install
