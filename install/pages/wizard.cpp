/*
 * Chains the installer's pages through callbacks instead of nested event loops. Show opens a page
 * and passes its result to a callback, which either opens another page or calls StepEnded.
 * StepEnded moves step_ and calls RunStep again, until the step leaves the range 1 to 4 and End
 * reports to the caller of Run.
 */
#include "install/pages/wizard.h"

#include "install/pages/build_choice_page.h"
#include "install/pages/final_settings_page.h"
#include "install/pages/install_folder_page.h"
#include "install/pages/operator_extension_page.h"
#include "install/pages/serial_port_page.h"

namespace vorn::install {

void Wizard::Run(std::function<void(int)> done) {
  done_ = std::move(done);
  Show(new BuildChoicePage(ctx_.state, parent_), [this](int result) {
    if (result != kNext) return End(result == kAbort ? kAbort : kBack);
    step_ = 1;
    RunStep();
  });
}

void Wizard::Show(WizardPage* page, std::function<void(int)> ended) {
  current_ = page;
  connect(page, &QDialog::finished, this, [this, page, ended = std::move(ended)](int result) {
    // The page is still emitting finished here, so its deletion waits for the event loop. `ended`
    // runs last because it may show the next page and set current_ anew.
    page->deleteLater();
    if (current_ == page) current_ = nullptr;
    ended(result);
  });
  page->open();
}

void Wizard::RunStep() {
  switch (step_) {
    case 1: {
      auto* serial = new SerialPortPage(ctx_, parent_);
      Show(serial, [this](int result) {
        // Skip goes on to step 2 and so passes over the install folder page as well.
        if (result == kSkip) return StepEnded(kNext);
        if (result != kNext) return StepEnded(result);
        auto* folder = new InstallFolderPage(ctx_, parent_);
        Show(folder, [this](int r) { StepEnded(r); });
        folder->Begin();
      });
      serial->Begin();
      return;
    }
    case 2: {
      auto* op = new OperatorExtensionPage(ctx_, parent_);
      Show(op, [this](int result) { StepEnded(result); });
      op->Begin();
      return;
    }
    case 4:
      Show(new FinalSettingsPage(ctx_, parent_), [this](int result) { StepEnded(result); });
      return;
    default:
      End(kAbort);
  }
}

// Next from 4 gives 8 and finishes; Back from 1 gives 1 / 2 = 0 and leaves with Back. Back from 2
// returns to the serial port page, the first of step 1.
void Wizard::StepEnded(int result) {
  if (result == kNext)
    step_ *= 2;
  else if (result == kBack)
    step_ /= 2;
  else
    return End(kAbort);
  if (step_ == 0) return End(kBack);
  if (step_ == 8) return End(kNext);
  RunStep();
}

void Wizard::End(int result) {
  // Moved out first, so a handler that calls Run again does not replace itself while running.
  auto done = std::move(done_);
  if (done) done(result);
}

}  // namespace vorn::install
