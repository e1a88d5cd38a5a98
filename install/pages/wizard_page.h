#pragma once
#include <QDialog>
#include <QString>

#include "install/installer_state.h"

class QPushButton;
class QLabel;

namespace vorn::install {

// A modal page of the wizard, opened with open(): it ends with a
// PageResult through finished(int). Escape and the close box are "<< Voltar".
class WizardPage : public QDialog {
 public:
  explicit WizardPage(const char* title, QWidget* parent = nullptr);
  ~WizardPage() override;

  void Finish(PageResult result) { done(result); }
  void reject() override { Finish(kBack); }

 protected:
  QPushButton* AddButton(const char* objectName, const char* text);
  QLabel* AddLabel(const char* objectName, const char* text);
};

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace vorn::install
