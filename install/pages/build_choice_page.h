#pragma once
#include "install/pages/wizard_page.h"

class QRadioButton;

namespace vorn::install {

// Which server build to install: vorn31 for the Karst family, vorn53 for the Mirel family.
class BuildChoicePage : public WizardPage {
 public:
  BuildChoicePage(InstallerState& state, QWidget* parent = nullptr);

 private:
  InstallerState& state_;
  QRadioButton* karst_;
};

}  // namespace vorn::install
