/*
 * Has the user close any running server, lists the serial ports and tests whether the PBX answers
 * on the chosen one. Begin starts a chain: CheckRunningServers goes through the table and calls
 * FillPorts at its end. From then on the Test button drives the page, one SerialProbe per press,
 * over the device that also served the listing. Next opens only after an answer, and that is also
 * when the port is written to the settings file of the build chosen earlier.
 */
#include "install/pages/serial_port_page.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "install/installer_settings.h"
#include "platform/window_registry.h"

namespace vorn::install {

namespace {
// One server that must not be running: the window title it is found by, then the text and caption
// of the box that asks the user to close it.
struct RunningServer {
  const char* title;
  const char* text;
  const char* caption;
};
// Checked from top to bottom. The check takes its end from the size of the table, so a new row
// needs no other change.
constexpr RunningServer kRunningServers[] = {
    {"vorn 31", "Feche o programa Vorn 31 para que seja possível instalar a nova versão sobre a antiga",
     "O programa vorn 31 está aberto"},
    {"vorn 53", "Feche o programa Vorn 53 para que seja possível instalar a nova versão sobre a antiga",
     "O programa vorn 53 está aberto"},
};
}  // namespace

// The device belongs to the page and the probe only refers to it. In the class device_ is declared
// before probe_, so the probe is destroyed first; keep that order.
SerialPortPage::SerialPortPage(WizardContext& ctx, QWidget* parent)
    : WizardPage("Instalar o programa VORN 31/53", parent), ctx_(ctx), device_(ctx.makeSerialDevice()) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AddLabel("intro",
                             "Para que o VORN se comunique com o PABX é preciso que seu computador tenha uma "
                             "porta serial disponível."));
  layout->addWidget(AddLabel("check",
                             "Verifique se o PABX está ligado e se o seu computador está conectado ao terminal "
                             "da telefonista pela interface serial."));
  layout->addWidget(AddLabel("warning", "Se o programa não passar por este teste não será possível efetuar a "
                                        "conexão com o PABX. "));
  layout->addWidget(AddLabel("help", "Se você tiver dificuldades, contacte um técnico de computadores para que ele "
                                     "instale uma porta serial para você."));
  layout->addWidget(AddLabel("common", "Dificuldades mais comuns:"));
  layout->addWidget(AddLabel("mouse", "O mouse está usando a única porta serial disponível no seu computador. Neste "
                                      "caso você precisa instalar outra placa serial em seu computador."));
  layout->addWidget(AddLabel("modem", "Se houver um modem instalado em seu computador, provavelmente ele irá usar a "
                                      "mesma porta do VORN. Certifique-se de que você tem uma porta exclusiva para "
                                      "o VORN."));
  layout->addWidget(AddLabel("irq", "O mouse e o modem estão em outra porta, mas, estão usando a mesma interrupção "
                                    "usada pelo VORN. Peça ajuda de um técnico para verificar se não há conflito "
                                    "nas interrupções."));
  auto* group = new QGroupBox(U("Defina qual é a porta de comunicação serial que será usada pelo VORN 31/53"), this);
  auto* row = new QHBoxLayout(group);
  ports_ = new QComboBox(group);
  ports_->setObjectName("ports");
  test_ = new QPushButton(U("Testar "), group);
  test_->setObjectName("test");
  status_ = new QLabel(U("Conecte seu computador ao PABX e teste a conexão"), group);
  status_->setObjectName("status");
  row->addWidget(ports_);
  row->addWidget(test_);
  row->addWidget(status_, 1);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  back_ = AddButton("back", "<< Voltar");
  next_ = AddButton("next", "Avançar >>");
  skip_ = AddButton("skip", "Não instalar o vorn");
  cancel_ = AddButton("cancel", "Cancela Instalação");
  next_->setDefault(true);
  buttons->addWidget(skip_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  buttons->addWidget(back_);
  buttons->addWidget(next_);
  layout->addLayout(buttons);

  // Until a port has answered, the ways out are Back and skipping the server; Next stays locked.
  next_->setEnabled(false);
  ShowSkip(true);
  connect(back_, &QPushButton::clicked, this, [this] { Finish(kBack); });
  connect(next_, &QPushButton::clicked, this, [this] { Finish(kNext); });
  connect(skip_, &QPushButton::clicked, this, [this] { Finish(kSkip); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Finish(kAbort); });
  connect(test_, &QPushButton::clicked, this, [this] { Test(); });
}

// Skip and cancel are never shown together. Skip is offered while there is no working connection,
// cancel once a port has answered.
void SerialPortPage::ShowSkip(bool skip) {
  skip_->setVisible(skip);
  cancel_->setVisible(!skip);
}

void SerialPortPage::Begin() { CheckRunningServers(0); }

// Walks the table by calling itself. With only "vorn 53" open, 0 finds nothing and goes to 1,
// which shows the box and tries 1 again when it is answered; once that window is gone, 2 equals
// the table size and the ports are listed. The port list is therefore not filled while a server
// found here is still open.
void SerialPortPage::CheckRunningServers(int which) {
  if (which >= static_cast<int>(std::size(kRunningServers))) return FillPorts();
  const RunningServer& s = kRunningServers[which];
  if (!platform::WindowRegistry::WindowExists(s.title)) return CheckRunningServers(which + 1);
  // Asked again once the box is closed, until that server's window is gone.
  // The box holds the page until it is answered, and goes with it.
  ctx_.boxes.Show(*this, s.text, s.caption, platform::MessageIcon::kExclamation,
                  [this, which] { CheckRunningServers(which); });
}

void SerialPortPage::FillPorts() {
  ports_->clear();
  for (const std::string& name : ListSerialPorts(*device_)) ports_->addItem(QString::fromStdString(name));
  if (ports_->count() > 0) {
    ports_->setCurrentIndex(0);
    return;
  }
  // With no port there is nothing to test, so Next can no longer be unlocked on this page; Back
  // and skip still work.
  ports_->setEnabled(false);
  test_->setEnabled(false);
  ctx_.boxes.Show(*this, "Peça ajuda a um técnico de informática para que seja instalada um porta serial em seu "
                     "computador",
                  "Não há porta serial disponível em seu computador", platform::MessageIcon::kExclamation, {});
}

void SerialPortPage::Test() {
  // Locked again for each test, so that a success on one port does not let the user go on after a
  // failed test of another.
  next_->setEnabled(false);
  status_->setText(U("Verificando Conexão..."));
  if (ports_->currentIndex() < 0) return;
  const std::string port = ports_->currentText().toStdString();
  // Keeps a second press from replacing a probe that is still running; the callback unlocks the
  // button whatever the outcome.
  test_->setEnabled(false);
  probe_ = std::make_unique<SerialProbe>(ctx_.loop, *device_);
  // The port is captured by value: the list stays usable during the probe, and the settings must
  // name the port that was tested, not the one selected when the answer comes.
  probe_->Start(port, [this, port](SerialProbe::Outcome outcome) {
    test_->setEnabled(true);
    switch (outcome) {
      case SerialProbe::Outcome::kAnswered:
        WritePortSettings(port, ctx_.state.ServerSettingsFile());
        status_->setText(U("Conexão bem sucedida. Pressione \"Avançar\"."));
        next_->setEnabled(true);
        ShowSkip(false);
        break;
      case SerialProbe::Outcome::kNoAnswer:
        status_->setText(U("Não há resposta neste canal! Verifique a conexão"));
        // Brings skip back in case an earlier test had succeeded and replaced it with cancel.
        ShowSkip(true);
        break;
      case SerialProbe::Outcome::kNotOpened:
        break;  // the status stays "Verificando Conexão..."
    }
  });
}

}  // namespace vorn::install
