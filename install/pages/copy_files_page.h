#pragma once
#include "install/file_copy.h"
#include "install/pages/wizard_context.h"
#include "install/pages/wizard_page.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vorn::install {

// Copies the server and its libraries; ends by itself with Next once the
// list is done, unless the server program could not be installed: then it
// stays, with "Cancela Instalação" and "Avançar >>" for the user to choose.
class CopyFilesPage : public WizardPage {
 public:
  CopyFilesPage(WizardContext& ctx, QWidget* parent = nullptr);
  void Begin();
  bool copying() const { return copy_.running(); }

 private:
  void ShowCannotInstall();

  WizardContext& ctx_;
  FileCopy copy_;
  platform::TimerHandle startTimer_ = 0;
  QLineEdit* current_;
  QPushButton* back_;
  QPushButton* next_;
  QPushButton* cancel_;
  QPushButton* cancelCopy_;
};

}  // namespace vorn::install
