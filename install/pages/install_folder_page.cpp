/*
 * Looks for an earlier installation, then takes the folder and the password and starts the copy.
 * Begin locks the page and starts the search from a timer; SearchEnded or the cancel button
 * unlocks it. Next checks the input, writes it to the shared state and the server's settings file,
 * and opens the copy page on top. When that page finishes, the shortcut is made and its result
 * becomes this page's own. The folder lives in ctx_.state.installFolder; the edit field is a view
 * of it that Next reads back.
 */
#include "install/pages/install_folder_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "install/install_paths.h"
#include "install/installer_settings.h"
#include "install/pages/copy_files_page.h"
#include "install/pages/folder_browser_dialog.h"
#include "install/shortcuts.h"
#include "platform/locations.h"

namespace vorn::install {

InstallFolderPage::InstallFolderPage(WizardContext& ctx, QWidget* parent)
    : WizardPage("Instalar o programa VORN 31/53", parent), ctx_(ctx), search_(ctx.loop) {
  auto* layout = new QVBoxLayout(this);
  info_ = AddLabel("info", "");
  layout->addWidget(info_);
  auto* row = new QHBoxLayout;
  folder_ = new QLineEdit(this);
  folder_->setObjectName("folder");
  browse_ = AddButton("browse", "Buscar");
  row->addWidget(folder_, 1);
  row->addWidget(browse_);
  layout->addLayout(row);
  newVersion_ = new QCheckBox(U("Instalar nova versão do VORN 31/53"), this);
  newVersion_->setObjectName("newVersion");
  layout->addWidget(newVersion_);
  auto* form = new QFormLayout;
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  confirm_ = new QLineEdit(this);
  confirm_->setObjectName("confirm");
  // The limit counts UTF-16 units, not the UTF-8 bytes kept in the state: 79 times "ç" passes here
  // and becomes 158 bytes.
  for (QLineEdit* e : {password_, confirm_}) {
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(79);
  }
  form->addRow(U("Senha para acessar o VORN"), password_);
  form->addRow(U("Confirme a senha"), confirm_);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  back_ = AddButton("back", "<< Voltar");
  next_ = AddButton("next", "Avançar >>");
  cancel_ = AddButton("cancel", "Cancela Instalação");
  cancelSearch_ = AddButton("cancelSearch", "Cancela Busca");
  next_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(cancelSearch_);
  buttons->addStretch();
  buttons->addWidget(back_);
  buttons->addWidget(next_);
  layout->addLayout(buttons);

  connect(back_, &QPushButton::clicked, this, [this] { Finish(kBack); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Finish(kAbort); });
  connect(cancelSearch_, &QPushButton::clicked, this, [this] {
    ctx_.state.stopSearch = true;
    ShowCancelSearch(false);
    next_->setEnabled(true);
    browse_->setEnabled(true);
  });
  connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
  connect(next_, &QPushButton::clicked, this, [this] { Next(); });
}

// The two cancel buttons stand in for each other: one stops the search and keeps the page, the
// other aborts the installation.
void InstallFolderPage::ShowCancelSearch(bool search) {
  cancelSearch_->setVisible(search);
  cancel_->setVisible(!search);
}

void InstallFolderPage::Begin() {
  next_->setEnabled(false);
  browse_->setEnabled(false);
  ShowCancelSearch(true);
  // Next reads this box even while it is hidden. It must start ticked, or a computer with no
  // earlier installation would skip the copy.
  newVersion_->setChecked(true);
  newVersion_->setVisible(false);
  folder_->setText(QString::fromStdString(ctx_.state.installFolder));
  info_->setText(U("\nProcurando instalação anterior do VORN.\nEsta operação poderá demorar alguns minutos.\n\n"
                   "Por favor, aguarde um momento..."));
  startTimer_ = ctx_.loop.SetTimer(10, [this] {
    ctx_.loop.KillTimer(startTimer_);
    startTimer_ = 0;
    // Cleared just before the search gets it, since the shared record may still hold true from an
    // earlier visit to the page.
    ctx_.state.stopSearch = false;
    search_.Start(platform::DriveRoot(), ctx_.state.installFolder, ctx_.state.InstalledServerName(),
                  ctx_.state.stopSearch, [this](bool found, const std::string& folder) { SearchEnded(found, folder); });
  });
}

// When nothing is found the state keeps the folder it had before the search, and the field shows
// that one.
void InstallFolderPage::SearchEnded(bool found, const std::string& folder) {
  if (found) {
    ctx_.state.installFolder = folder;
    ctx_.state.previousFound = true;
    newVersion_->setVisible(true);
    info_->setText(U("\nFoi encontrada uma versão do VORN já instalada anteriormente.\nPara substituir a versão "
                     "anterior pressione \"Avançar\".\nCaso você queira manter a versão antiga e instalar a nova "
                     "versão\nem outra pasta pressione \"Buscar\".\nSe você não deseja que a nova versão seja "
                     "instalada\ndesative o item \"Instalar nova versão\"."));
  } else {
    info_->setText(U("\nO programa VORN será instalado neste computador.\nPressione \"Avançar\" para instalar na "
                     "pasta especificada.\nPressione [Voltar] para não instalar.\nou escolha outra pasta para "
                     "instalar o programa."));
  }
  folder_->setText(QString::fromStdString(ctx_.state.installFolder));
  next_->setEnabled(true);
  browse_->setEnabled(true);
  ShowCancelSearch(false);
}

void InstallFolderPage::Browse() {
  auto* browser = new FolderBrowserDialog(ctx_.state.installFolder, this);
  browser->setAttribute(Qt::WA_DeleteOnClose);
  connect(browser, &QDialog::accepted, this, [this, browser] {
    // The choice is the parent folder: if WithSlash gives "/opt/", the installation goes to
    // "/opt/Vorn/". The path is read inside the accepted handler because the dialog deletes itself
    // once closed.
    ctx_.state.installFolder = WithSlash(browser->path()) + "Vorn/";
    folder_->setText(QString::fromStdString(ctx_.state.installFolder));
  });
  browser->open();
}

// Nothing is stored until both password checks pass: "abc" against "abd" shows the box and leaves
// state and settings file as they were.
void InstallFolderPage::Next() {
  const QString first = password_->text();
  if (first.isEmpty()) {
    ctx_.boxes.Show(*this, "Preencha a senha antes de continuar", "Senha Invalida",
                    platform::MessageIcon::kExclamation, {});
    return;
  }
  if (first != confirm_->text()) {
    ctx_.boxes.Show(*this, "As duas senhas digitadas não são iguais", "Senha Invalida",
                    platform::MessageIcon::kExclamation, {});
    return;
  }
  ctx_.state.password = first.toStdString();
  // Written before the new-version box is looked at, so the password takes effect even when no
  // files are copied. The build must be chosen by now, as it decides which settings file this is.
  WritePasswordDigest(ctx_.state.password, ctx_.state.ServerSettingsFile());
  // What was typed, taken from the home folder when it is relative: the
  // program and its shortcuts must not depend on where the installer ran.
  const std::string typed = folder_->text().trimmed().toStdString();
  // An empty or blank field keeps the folder already in the state, and the next line shows it
  // again.
  if (!typed.empty()) ctx_.state.installFolder = AbsoluteInstallFolder(typed);
  folder_->setText(QString::fromStdString(ctx_.state.installFolder));
  if (!newVersion_->isChecked()) return Finish(kNext);

  next_->setEnabled(false);
  copyPage_ = new CopyFilesPage(ctx_, this);
  // Connected before the page opens, so that its end cannot be missed. This runs inside the copy
  // page's own signal, hence deleteLater instead of a plain delete.
  connect(copyPage_, &QDialog::finished, this, [this](int result) {
    copyPage_->deleteLater();
    copyPage_ = nullptr;
    const InstallerState& s = ctx_.state;
    const std::string failed =
        CreateShortcut(s.installFolder, s.InstalledServerName(), s.serverWindowTitle, s.shellFolders.programGroup);
    next_->setEnabled(true);
    // Passes the copy page's result on: kBack there, -1, ends this page with kBack too. The result
    // is captured by value because the box may be answered long after this handler has returned.
    const auto finish = [this, result] { Finish(static_cast<PageResult>(result)); };
    if (failed.empty()) return finish();
    // The page ends once the box is answered: the next page would cover it.
    ctx_.boxes.Show(*this, failed, "", platform::MessageIcon::kNone, finish);
  });
  copyPage_->open();
  copyPage_->Begin();
}

}  // namespace vorn::install
