/*
 * Copies the chosen server and its libraries while showing the name of the file in hand. Begin
 * locks Next and, from a one-shot timer, hands FileCopy a set of events that then drive the page
 * from the loop. The page ends with a PageResult, given either by a button or by the done event.
 * The stopCopy flag in the shared state ties the cancel button, the copy and the done event
 * together.
 */
#include "install/pages/copy_files_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/locations.h"

namespace vorn::install {

CopyFilesPage::CopyFilesPage(WizardContext& ctx, QWidget* parent)
    : WizardPage("Copiar arquivos", parent), ctx_(ctx), copy_(ctx.loop) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AddLabel("info", "\nCopiando os arquivos para a pasta selecionada.\nEsta operação poderá "
                                     "demorar alguns minutos.\nPor favor, aguarde um momento."));
  auto* row = new QHBoxLayout;
  row->addWidget(AddLabel("copyingLabel", "Copiando arquivo:"));
  current_ = new QLineEdit(this);
  current_->setObjectName("copying");
  current_->setReadOnly(true);
  row->addWidget(current_, 1);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  back_ = AddButton("back", "<< Voltar");
  next_ = AddButton("next", "Avançar >>");
  cancel_ = AddButton("cancel", "Cancela Instalação");
  cancelCopy_ = AddButton("cancelCopy", "Cancela Cópia");
  next_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(cancelCopy_);
  buttons->addStretch();
  buttons->addWidget(back_);
  buttons->addWidget(next_);
  layout->addLayout(buttons);
  // While the copy runs the page's own buttons end it at once; the copy
  // stops with the page, so nothing is left half done behind it.
  connect(back_, &QPushButton::clicked, this, [this] { Finish(kBack); });
  connect(next_, &QPushButton::clicked, this, [this] { Finish(kNext); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Finish(kAbort); });
  // Only raises the flag and swaps the buttons; the page does not end here. When the done event
  // comes it finds stopCopy set and ends with kNext, so a cancelled copy goes on with the wizard
  // instead of aborting it.
  connect(cancelCopy_, &QPushButton::clicked, this, [this] {
    ctx_.state.stopCopy = true;
    cancelCopy_->setVisible(false);
    cancel_->setVisible(true);
  });
}

void CopyFilesPage::ShowCannotInstall() {
  next_->setEnabled(true);
  cancelCopy_->setVisible(false);
  cancel_->setVisible(true);
}

void CopyFilesPage::Begin() {
  next_->setEnabled(false);
  cancel_->setVisible(false);
  cancelCopy_->setVisible(true);
  // Killing the timer in its own callback makes it fire once. Begin returns first, so the loop can
  // show the page before the copy starts.
  startTimer_ = ctx_.loop.SetTimer(10, [this] {
    ctx_.loop.KillTimer(startTimer_);
    startTimer_ = 0;
    // The record outlives the page: a flag left true by an earlier copy would make done end this
    // one with kNext even if the server was not installed.
    ctx_.state.stopCopy = false;
    const InstallerState& s = ctx_.state;
    FileCopy::Events events;
    events.fileStarted = [this](const std::string& name) { current_->setText(QString::fromStdString(name)); };
    events.cannotInstall = [this](const CopyItem&) { ShowCannotInstall(); };
    // The copy waits for the box to be answered, as the page does: it would
    // otherwise end the page, and the box with it, before it was read.
    events.message = [this](const std::string& text, const std::string& caption, std::function<void()> goOn) {
      ctx_.boxes.Show(*this, text, caption, platform::MessageIcon::kExclamation, std::move(goOn));
    };
    events.done = [this](bool serverInstalled) {
      if (serverInstalled || ctx_.state.stopCopy) return Finish(kNext);
      ShowCannotInstall();
    };
    copy_.Start(s.installFolder,
                BuildFileList(s.sourceFolder, s.serverExecutable, s.installFolder, platform::SystemDirectory()),
                ctx_.state.stopCopy, std::move(events));
  });
}

}  // namespace vorn::install
