/*
 * Declares the wizard page that offers two optional shortcuts and places the ticked ones on
 * finishing.
 */
#pragma once
#include "install/pages/wizard_context.h"
#include "install/pages/wizard_page.h"

class QCheckBox;

namespace vorn::install {

// Autostart and desktop shortcut.
class FinalSettingsPage : public WizardPage {
 public:
  FinalSettingsPage(WizardContext& ctx, QWidget* parent = nullptr);

 private:
  // Held by reference and read in the click handlers, so the context must outlive the page.
  WizardContext& ctx_;
  QCheckBox* autostart_;
  QCheckBox* desktop_;
};

}  // namespace vorn::install
