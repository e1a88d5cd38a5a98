#pragma once
#include <memory>

#include "install/pages/wizard_context.h"
#include "install/pages/wizard_page.h"
#include "install/serial_probe.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace vorn::install {

// Finds the port on which the PBX answers. Blocked while a server window is open.
class SerialPortPage : public WizardPage {
 public:
  SerialPortPage(WizardContext& ctx, QWidget* parent = nullptr);

  // The checks and the port list of the page's opening; call once it is open.
  void Begin();
  bool probing() const { return probe_ && probe_->running(); }

 private:
  void CheckRunningServers(int which);
  void FillPorts();
  void Test();
  void ShowSkip(bool skip);

  WizardContext& ctx_;
  std::unique_ptr<platform::SerialDevice> device_;
  std::unique_ptr<SerialProbe> probe_;
  QComboBox* ports_;
  QPushButton* test_;
  QLabel* status_;
  QPushButton* back_;
  QPushButton* next_;
  QPushButton* skip_;
  QPushButton* cancel_;
};

}  // namespace vorn::install
