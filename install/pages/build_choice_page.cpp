/*
 * Lets the user choose between the two server builds and records the choice in the shared
 * installer state. The constructor does all the work: it lays out the labels, radio buttons and
 * push buttons, and connects Next and Cancel to the page's Finish.
 */
#include "install/pages/build_choice_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vorn::install {

BuildChoicePage::BuildChoicePage(InstallerState& state, QWidget* parent)
    : WizardPage("Instalação do servidor VORN 31/53", parent), state_(state) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AddLabel("choose", "Escolha qual a versão a ser instalada"));
  karst_ = new QRadioButton(U("Versão compatível com o central Karst Digital"), this);
  karst_->setObjectName("karst");
  // Radio buttons with the same parent exclude each other, so with one checked from the start
  // there is always a choice. That is why karst_ alone is kept as a member: unchecked means the
  // other build.
  karst_->setChecked(true);
  auto* mirel = new QRadioButton(U("Versão compatível com o central Mirel Digital"), this);
  mirel->setObjectName("mirel");
  layout->addWidget(karst_);
  layout->addWidget(mirel);
  layout->addWidget(AddLabel("attention", "ATENÇÂO"));
  layout->addWidget(AddLabel("warning",
                             "Este programa só deve ser instalado no computador que estiver conectado ao PABX "
                             "pelo cabo serial. Os aplicativos acessam este servidor via rede local."));
  auto* buttons = new QHBoxLayout;
  QPushButton* cancel = AddButton("cancel", "Cancelar instalação");
  QPushButton* next = AddButton("next", "Avançar >>");
  next->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(next);
  layout->addLayout(buttons);
  // Cancelling leaves the shared state as it was.
  connect(cancel, &QPushButton::clicked, this, [this] { Finish(kAbort); });
  connect(next, &QPushButton::clicked, this, [this] {
    // The choice is stored before Finish, so the names and folders derived from it are ready when
    // the page ends.
    state_.ChooseBuild(!karst_->isChecked());
    Finish(kNext);
  });
}

}  // namespace vorn::install
