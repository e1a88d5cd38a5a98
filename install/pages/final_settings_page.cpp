/*
 * Offers the two optional shortcuts at the end of the wizard and places the ones the user ticks.
 * Toggling a box has no effect by itself: the finish handler reads both boxes once, places the
 * ticked copies and then ends the page with kNext. Going back ends it with kBack and places
 * nothing.
 */
#include "install/pages/final_settings_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "install/shortcuts.h"

namespace vorn::install {

FinalSettingsPage::FinalSettingsPage(WizardContext& ctx, QWidget* parent)
    : WizardPage("Configurações finais", parent), ctx_(ctx) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AddLabel("info", "\nEstas são as configurações finais.\nApós encerrar a instalação reinicialize "
                                     "o computador para que a instalação se complete.\n\nComo você deseja que o "
                                     "programa se comporte?\nEscolha as opções abaixo:"));
  autostart_ = new QCheckBox(U("Executar o servidor VORN 31/53 sempre que ligar o computador"), this);
  autostart_->setObjectName("autostart");
  desktop_ = new QCheckBox(U("Inserir atalho para o VORN 31/53 na área de trabalho"), this);
  desktop_->setObjectName("desktop");
  // Both boxes start ticked if the folder search found an earlier installation, and clear
  // otherwise. The flag is read only here, so the page must be constructed after that search has
  // ended.
  autostart_->setChecked(ctx.state.previousFound);
  desktop_->setChecked(ctx.state.previousFound);
  layout->addWidget(autostart_);
  layout->addWidget(desktop_);
  auto* buttons = new QHBoxLayout;
  QPushButton* back = AddButton("back", "<< Voltar");
  QPushButton* finish = AddButton("finish", "Encerrar");
  finish->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(back);
  buttons->addWidget(finish);
  layout->addLayout(buttons);
  connect(back, &QPushButton::clicked, this, [this] { Finish(kBack); });
  connect(finish, &QPushButton::clicked, this, [this] {
    const InstallerState& s = ctx_.state;
    // The folders come from the shared state at click time, so the earlier pages must have settled
    // installFolder by then.
    if (autostart_->isChecked()) PlaceAutostartCopy(s.installFolder, s.shellFolders.startup);
    if (desktop_->isChecked()) PlaceDesktopCopy(s.installFolder, s.shellFolders.desktop);
    Finish(kNext);
  });
}

}  // namespace vorn::install
