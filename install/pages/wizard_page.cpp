#include "install/pages/wizard_page.h"

#include <QLabel>
#include <QPushButton>

#include "install/pages/page_boxes.h"

namespace vorn::install {

WizardPage::WizardPage(const char* title, QWidget* parent) : QDialog(parent) {
  setWindowTitle(U(title));
  setModal(true);
  // 300 x 202 dialog units of the 8-point font.
  resize(600, 400);
}

WizardPage::~WizardPage() { DropBoxesOf(*this); }

QPushButton* WizardPage::AddButton(const char* objectName, const char* text) {
  auto* b = new QPushButton(U(text), this);
  b->setObjectName(objectName);
  // In a QDialog push buttons are auto-default, so Enter could press whichever one Qt picks.
  b->setAutoDefault(false);
  return b;
}

QLabel* WizardPage::AddLabel(const char* objectName, const char* text) {
  auto* l = new QLabel(U(text), this);
  l->setObjectName(objectName);
  l->setWordWrap(true);
  return l;
}

}  // namespace vorn::install
