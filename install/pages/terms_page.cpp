/*
 * Shows the licence terms and lets the user accept or decline them before the wizard. Load fills
 * the first values of the shared state and reads the terms from the source folder, which must
 * already be set. The buttons do not close the dialog in the usual Qt way: they run the handlers
 * given to SetHandlers, which decide what comes next. Without handlers, accepting only hides the
 * window and declining does nothing.
 */
#include "install/pages/terms_page.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <fstream>
#include <iterator>

#include "install/install_paths.h"
#include "install/installer_settings.h"
#include "install/pages/about_install_box.h"
#include "install/pages/wizard_page.h"
#include "platform/cp1252.h"

namespace vorn::install {

namespace {
// The terms box holds 9,999 characters; a longer file is cut there.
constexpr std::size_t kTermsRoom = 9999;
}

TermsPage::TermsPage(WizardContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setWindowTitle(U("Instalação do servidor VORN 31/53"));
  resize(940, 560);
  auto* layout = new QVBoxLayout(this);
  auto* welcome = new QLabel(U("Bem vindo ao programa de instalação do servidor Vorn 31/53"), this);
  welcome->setObjectName("welcome");
  layout->addWidget(welcome);
  auto* group = new QGroupBox(this);
  auto* g = new QVBoxLayout(group);
  text_ = new QTextEdit(group);
  text_->setObjectName("terms");
  text_->setReadOnly(true);
  text_->setAlignment(Qt::AlignCenter);
  g->addWidget(text_);
  layout->addWidget(group, 1);
  auto* buttons = new QHBoxLayout;
  auto* decline = new QPushButton(U("Não Aceito"), this);
  decline->setObjectName("decline");
  auto* accept = new QPushButton(U("Aceito"), this);
  accept->setObjectName("accept");
  accept->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(decline);
  buttons->addWidget(accept);
  layout->addLayout(buttons);
  connect(decline, &QPushButton::clicked, this, [this] { reject(); });
  // Hidden before the handler runs, so that the terms are off the screen when it shows something
  // of its own.
  connect(accept, &QPushButton::clicked, this, [this] {
    hide();
    if (accepted_) accepted_();
  });
  systemMenu_ = new QMenu(this);
  systemMenu_->setObjectName("systemMenu");
  systemMenu_->addSeparator();
  QAction* about = systemMenu_->addAction(U("&About Install..."));
  about->setObjectName("aboutInstallItem");
  connect(about, &QAction::triggered, this, [this] { OpenAboutInstallBox(this); });
}

// The base class is not called, so the window stays open and finished is not emitted; closing is
// up to the handler.
void TermsPage::reject() {
  if (declined_) declined_();
}

void TermsPage::contextMenuEvent(QContextMenuEvent* event) { systemMenu_->popup(event->globalPos()); }

void TermsPage::SetHandlers(std::function<void()> accepted, std::function<void()> declined) {
  accepted_ = std::move(accepted);
  declined_ = std::move(declined);
}

bool TermsPage::Load(std::function<void()> quit) {
  // Both values are set before the file is opened, so they are in the state even when Load returns
  // false.
  ctx_.state.tcpPort = ReadInstallerTcpPort();
  ctx_.state.installFolder = DefaultInstallFolder();
  std::ifstream in(WithSlash(ctx_.state.sourceFolder) + "licenca.txt", std::ios::binary);
  if (!in) {
    ctx_.boxes.Show(*this, "Não foi encontrado o arquivo que contém o contrato de licenciamento \"Licença.txt\".\r\n"
                    "Contate o revendedor para adquirir o programa de instalação correto.",
                    "Falha no programa de instalação", platform::MessageIcon::kStop, std::move(quit));
    return false;
  }
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cut before the conversion, while one byte is one character: a file of 10,500 bytes loses its
  // last 501. Cutting the UTF-8 text could split a character.
  if (bytes.size() > kTermsRoom) bytes.resize(kTermsRoom);
  text_->setPlainText(QString::fromStdString(platform::Cp1252ToUtf8(bytes)));
  // Alignment applies to the paragraphs under the cursor or selection, so all the text is selected
  // first. Moving the cursor to the start then drops the selection and shows the top.
  text_->selectAll();
  text_->setAlignment(Qt::AlignCenter);
  text_->moveCursor(QTextCursor::Start);
  return true;
}

}  // namespace vorn::install
