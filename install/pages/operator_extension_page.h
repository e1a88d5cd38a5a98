#pragma once
#include <memory>

#include "install/extension_names.h"
#include "install/pages/wizard_context.h"
#include "install/pages/wizard_page.h"
#include "install/server_link.h"
#include "platform/wait.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace vorn::install {

// Starts the installed server if it is not running, logs on to it as an
// application and lets the user take the operator's extension and drive it
// off and on hook. Every wait is a state the loop resumes, so "<< Voltar"
// and "Cancelar instalação" work between and during the attempts.
class OperatorExtensionPage : public WizardPage {
 public:
  static constexpr std::uint32_t kStartPauseMs = 1000;
  static constexpr std::uint32_t kAttemptMs = 10000;
  static constexpr std::uint32_t kLogonEveryMs = 800;

  OperatorExtensionPage(WizardContext& ctx, QWidget* parent = nullptr);
  ~OperatorExtensionPage() override;
  void Begin();

  std::uint8_t selected() const { return selected_; }
  int attempts() const { return attempts_; }

 private:
  void Attempt();
  void AttemptFailed();
  void FillList();
  void NewSelection();
  void Confirm();
  void ChooseOther();
  void ShowState(std::uint8_t state);
  void ShowConfirm(bool confirm);
  void CloseLink();
  std::uint16_t ServerPort() const;

  WizardContext& ctx_;
  std::unique_ptr<ServerLink> link_;
  platform::Wait pause_;
  platform::Wait logon_;
  std::uint8_t selected_ = kNoExtension;
  int attempts_ = 0;
  bool filling_ = false;
  QLabel* info_;
  QListWidget* list_;
  QPushButton* confirm_;
  QPushButton* other_;
  QPushButton* offHook_;
  QPushButton* onHook_;
  QLabel* state_;
  QPushButton* back_;
  QPushButton* next_;
  QPushButton* cancel_;
};

}  // namespace vorn::install
