// Each wizard page on its own under Qt offscreen, on simulated time: the
// values it reads on opening, its texts, and what each button ends it with.
// Every folder the pages touch lies inside one temporary root.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "install/install_paths.h"
#include "install/installer_state.h"
#include "install/pages/build_choice_page.h"
#include "install/pages/copy_files_page.h"
#include "install/pages/final_settings_page.h"
#include "install/pages/install_folder_page.h"
#include "install/pages/serial_port_page.h"
#include "install/pages/terms_page.h"
#include "install/pages/wizard_context.h"
#include "platform/sim_event_loop.h"
#include "platform/window_registry.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"

namespace vorn::install {
namespace {

QString U8(const char* utf8) { return QString::fromUtf8(utf8); }

// A missing widget, or one of another type, is reported by name and comes back as null. EXPECT
// does not end the calling test.
template <typename T>
T* Child(QWidget* page, const char* name) {
  T* w = page->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

class PagesTest : public ::testing::Test {
 protected:
  PagesTest() {
    MakeFolders(root.path() + "/drive");
    MakeFolders(root.path() + "/win");
    MakeFolders(root.path() + "/run");
    MakeFolders(root.path() + "/medium");
    state.sourceFolder = root.path() + "/medium";
    state.ChooseBuild(true);
    state.installFolder = DefaultInstallFolder();
  }

  // Opens the page as the wizard does and records how it ends.
  template <typename P>
  P* Show(std::unique_ptr<P> page) {
    P* p = page.get();
    QObject::connect(p, &QDialog::finished, p, [this](int r) { results.push_back(r); });
    p->open();
    pages.push_back(std::move(page));
    return p;
  }
  void Click(QWidget* page, const char* name) {
    auto* b = Child<QPushButton>(page, name);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name;
    b->click();
  }
  // Every box shown so far, as "msgbox caption|text".
  std::vector<std::string> Boxes() const { return boxes.shown; }
  // The boxes on the screen now.
  static std::vector<QMessageBox*> OpenBoxes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QMessageBox*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) open.push_back(box);
    return open;
  }
  // The user presses OK on every box on the screen.
  static void PressOk() {
    for (QMessageBox* box : OpenBoxes()) box->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  test::TempDir root;
  test::ScopedEnv env[8] = {{"VORN_WINDIR", root.path() + "/win"},
                            {"VORN_DRIVE_ROOT", root.path() + "/drive/"},
                            {"VORN_SYSDIR", root.path() + "/system"},
                            {"VORN_RUNTIME_DIR", root.path() + "/run"},
                            {"VORN_DESKTOP_DIR", root.path() + "/Desktop"},
                            {"VORN_PROGRAMS_DIR", root.path() + "/applications"},
                            {"VORN_STARTUP_DIR", root.path() + "/autostart"},
                            {"HOME", root.path()}};
  platform::SimEventLoop loop;
  // The real boxes, each also recorded.
  class RecordedBoxes : public PageBoxes {
   public:
    void Show(QWidget& page, const std::string& text, const std::string& caption, platform::MessageIcon icon,
              std::function<void()> closed) override {
      shown.push_back("msgbox " + caption + "|" + text);
      real.Show(page, text, caption, icon, std::move(closed));
    }
    std::vector<std::string> shown;
    platform::UiTrace trace;
    QtPageBoxes real{trace};
  } boxes;
  test::FakeSerialDevice* device = nullptr;
  std::map<std::string, int> openErrors;
  InstallerState state;
  WizardContext ctx{loop, boxes, state,
                    [this] {
                      auto d = std::make_unique<test::FakeSerialDevice>();
                      d->openErrors = openErrors;
                      device = d.get();
                      return d;
                    },
                    [](const std::string&, const std::string&) { return false; }};
  std::vector<int> results;
  std::vector<std::unique_ptr<QDialog>> pages;
};

// --- The terms page ------------------------------------------------------------

TEST_F(PagesTest, TheTermsPageShowsTheMediumsTermsAndReadsThePort) {
  // The bytes E7 and E3 are "ç" and "ã" in Latin-1, not UTF-8. The page has to convert them, and
  // the CR LF pair has to become a single line break.
  test::WriteFile(root.path() + "/medium/licenca.txt", "Termos de responsabilidade\r\nAten\xE7\xE3o");
  test::WriteFile(root.path() + "/win/vorn.ini", "[TCP/IP]\r\nPorta=3005\r\n");
  // Both fields are emptied, the folder having been set by the fixture, so the values expected
  // below can only come from the page.
  state.tcpPort.clear();
  state.installFolder.clear();
  TermsPage page(ctx);
  int accepted = 0, declined = 0;
  page.SetHandlers([&] { ++accepted; }, [&] { ++declined; });
  // The callback passed to Load() is for quitting when the terms cannot be read. With the file in
  // place it must not run, and Load() returns true.
  ASSERT_TRUE(page.Load([] { FAIL() << "no quit with the terms there"; }));
  page.show();
  EXPECT_EQ(Child<QTextEdit>(&page, "terms")->toPlainText(), U8("Termos de responsabilidade\nAtenção"));
  EXPECT_TRUE(Child<QTextEdit>(&page, "terms")->isReadOnly());
  EXPECT_EQ(state.tcpPort, "3005");
  EXPECT_EQ(state.installFolder, DefaultInstallFolder());
  EXPECT_EQ(Child<QLabel>(&page, "welcome")->text(), U8("Bem vindo ao programa de instalação do servidor Vorn 31/53"));
  EXPECT_EQ(Child<QPushButton>(&page, "decline")->text(), U8("Não Aceito"));
  EXPECT_EQ(Child<QPushButton>(&page, "accept")->text(), U8("Aceito"));
  EXPECT_TRUE(Child<QPushButton>(&page, "accept")->isDefault());
  EXPECT_TRUE(Boxes().empty());

  // Declining only calls the handler and leaves the page open, so what follows is up to the
  // handler. Accepting also closes the page.
  Child<QPushButton>(&page, "decline")->click();
  EXPECT_EQ(declined, 1);
  EXPECT_TRUE(page.isVisible());
  Child<QPushButton>(&page, "accept")->click();
  EXPECT_EQ(accepted, 1);
  EXPECT_FALSE(page.isVisible());
}

TEST_F(PagesTest, WithoutTheTermsFileTheTermsPageSaysSoAndQuitsOnceTheBoxIsClosed) {
  TermsPage page(ctx);
  int quit = 0;
  EXPECT_FALSE(page.Load([&] { ++quit; }));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0],
            "msgbox Falha no programa de instalação|Não foi encontrado o arquivo que contém o contrato de "
            "licenciamento \"Licença.txt\".\r\nContate o revendedor para adquirir o programa de instalação correto.");
  EXPECT_EQ(quit, 0) << "not before the box is closed";
  PressOk();
  EXPECT_EQ(quit, 1);
}

TEST_F(PagesTest, TheTermsPagesMenuOpensTheAboutBoxWithoutALoopOfItsOwn) {
  test::WriteFile(root.path() + "/medium/licenca.txt", "Termos");
  TermsPage page(ctx);
  ASSERT_TRUE(page.Load({}));
  page.show();
  const QList<QAction*> items = page.systemMenu()->actions();
  // The separator and the About item are the whole menu.
  ASSERT_EQ(items.size(), 2);
  EXPECT_TRUE(items[0]->isSeparator());
  EXPECT_EQ(items[1]->text(), U8("&About Install..."));

  // trigger() returns with the box open: nothing waited for it.
  items[1]->trigger();
  auto* box = page.findChild<QDialog*>("aboutInstall");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->isModal());
  EXPECT_EQ(box->windowTitle(), U8("About Install"));
  EXPECT_EQ(Child<QLabel>(box, "version")->text(), U8("Install Version 1.0"));
  EXPECT_FALSE(Child<QLabel>(box, "icon")->pixmap().isNull());
  EXPECT_EQ(Child<QPushButton>(box, "ok")->text(), U8("OK"));

  Child<QPushButton>(box, "ok")->click();
  // The closed box is deleted through a posted DeferredDelete event. No event loop runs in this
  // test, so the event is sent by hand; without this line the box would still be found below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page.findChild<QDialog*>("aboutInstall"), nullptr) << "the box deletes itself";
  EXPECT_TRUE(page.isVisible());
}

// --- The build choice -------------------------------------------------------------

TEST_F(PagesTest, TheBuildChoiceEndsWithTheBuildChosen) {
  // With no radio button touched, "next" takes the Karst build. The cancel row expects empty
  // names, because leaving with kAbort must not write a choice to the state.
  const struct {
    const char* name;
    const char* check;  // radio button checked before the click, or null
    const char* button;
    int result;
    const char* executable;
    const char* title;
  } cases[] = {
      {"Karst by default", nullptr, "next", kNext, "vorn31.exe", "vorn 31"},
      {"Mirel", "mirel", "next", kNext, "vorn53.exe", "vorn 53"},
      {"cancel", nullptr, "cancel", kAbort, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    // Drops the build chosen by the fixture or the previous row; otherwise the cancel row would
    // see old names instead of empty ones.
    state = InstallerState{};
    auto* page = Show(std::make_unique<BuildChoicePage>(state));
    EXPECT_TRUE(Child<QRadioButton>(page, "karst")->isChecked());
    EXPECT_EQ(Child<QRadioButton>(page, "karst")->text(), U8("Versão compatível com o central Karst Digital"));
    EXPECT_EQ(Child<QRadioButton>(page, "mirel")->text(), U8("Versão compatível com o central Mirel Digital"));
    EXPECT_EQ(Child<QLabel>(page, "choose")->text(), U8("Escolha qual a versão a ser instalada"));
    EXPECT_EQ(Child<QLabel>(page, "attention")->text(), U8("ATENÇÂO"));
    EXPECT_EQ(Child<QPushButton>(page, "cancel")->text(), U8("Cancelar instalação"));
    EXPECT_TRUE(Child<QPushButton>(page, "next")->isDefault());
    // Checking one radio button unchecks the other one of the group, so "karst" needs no call of
    // its own.
    if (c.check) Child<QRadioButton>(page, c.check)->setChecked(true);
    Click(page, c.button);
    EXPECT_EQ(results, std::vector<int>{c.result});
    EXPECT_EQ(state.serverExecutable, c.executable);
    EXPECT_EQ(state.serverWindowTitle, c.title);
  }
  // Escape and the close box are "<< Voltar".
  results.clear();
  // QDialog sends both Escape and the closing of the window through reject(), so this one call
  // covers the two.
  Show(std::make_unique<BuildChoicePage>(state))->reject();
  EXPECT_EQ(results, std::vector<int>{kBack});
}

// --- The serial page ------------------------------------------------------------

TEST_F(PagesTest, TheSerialPageListsThePortsThatOpenAndEndsAsItsButtonsSay) {
  // The code itself does not matter: 2, 13 and 16 all keep a port off the list. COM2 and COM5 have
  // no entry and therefore open, which gives the two items expected below.
  openErrors = {{"COM1", 2}, {"COM3", 13}, {"COM4", 16}, {"COM6", 2}, {"COM7", 2}, {"COM8", 2}, {"COM9", 2}};
  const struct {
    const char* button;
    int result;
  } cases[] = {{"back", kBack}, {"skip", kSkip}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    results.clear();
    // Show() only opens the page. The checks up to Begin() see it before any port has been tried,
    // when "next" is still disabled.
    auto* page = Show(std::make_unique<SerialPortPage>(ctx));
    EXPECT_EQ(page->windowTitle(), U8("Instalar o programa VORN 31/53"));
    EXPECT_FALSE(Child<QPushButton>(page, "next")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(page, "skip")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(page, "cancel")->isVisible()) << "one place for the two";
    EXPECT_EQ(Child<QPushButton>(page, "skip")->text(), U8("Não instalar o vorn"));
    EXPECT_EQ(Child<QPushButton>(page, "test")->text(), U8("Testar "));
    EXPECT_EQ(Child<QLabel>(page, "status")->text(), U8("Conecte seu computador ao PABX e teste a conexão"));
    // Looks for an open server window first and then fills the port list, all before it returns,
    // so the list can be checked without running the loop.
    page->Begin();
    auto* ports = Child<QComboBox>(page, "ports");
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), "COM2");
    EXPECT_EQ(ports->itemText(1), "COM5");
    EXPECT_EQ(ports->currentIndex(), 0);
    // Listing has to open a port to learn whether it is there, so it must also close it; a port
    // left open would be in the way of the later test.
    EXPECT_FALSE(device->IsOpen()) << "listing leaves no port open";
    EXPECT_TRUE(Boxes().empty());
    Click(page, c.button);
    EXPECT_EQ(results, std::vector<int>{c.result});
  }
}

TEST_F(PagesTest, WithNoPortTheSerialPageSaysSoAndLeavesOnlyTheWayOut) {
  // Gives all nine names an error, so the list stays empty.
  for (int n = 1; n <= 9; ++n) openErrors["COM" + std::to_string(n)] = 2;
  auto* page = Show(std::make_unique<SerialPortPage>(ctx));
  page->Begin();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"msgbox Não há porta serial disponível em seu computador|Peça ajuda a "
                                              "um técnico de informática para que seja instalada um porta serial em "
                                              "seu computador"});
  EXPECT_FALSE(Child<QComboBox>(page, "ports")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(page, "test")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(page, "next")->isEnabled());
  // The message box has not been closed at this point: it is no modal loop, and the page's own
  // buttons still answer.
  Click(page, "skip");
  EXPECT_EQ(results, std::vector<int>{kSkip});
}

// Either server's window blocks the page, whichever build was chosen: the
// box comes back each time it is closed while that window is still open.
TEST_F(PagesTest, AnOpenServerWindowHoldsTheSerialPageUntilItCloses) {
  const struct {
    const char* title;
    const char* box;
  } cases[] = {
      {"vorn 31", "msgbox O programa vorn 31 está aberto|Feche o programa Vorn 31 para que seja possível instalar a "
                  "nova versão sobre a antiga"},
      {"vorn 53", "msgbox O programa vorn 53 está aberto|Feche o programa Vorn 53 para que seja possível instalar a "
                  "nova versão sobre a antiga"},
  };
  for (bool newerBuild : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.title) + (newerBuild ? " with vorn53 chosen" : " with vorn31 chosen"));
      state.ChooseBuild(newerBuild);
      boxes.shown.clear();
      platform::WindowRegistry server(loop);
      ASSERT_TRUE(server.Claim(c.title, [] {}));
      auto* page = Show(std::make_unique<SerialPortPage>(ctx));
      page->Begin();
      auto* ports = Child<QComboBox>(page, "ports");
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
      EXPECT_EQ(ports->count(), 0) << "no ports listed while the window is open";
      PressOk();
      EXPECT_EQ(Boxes(), (std::vector<std::string>{c.box, c.box})) << "asked again: still open";
      EXPECT_EQ(ports->count(), 0);
      server.Release();
      PressOk();
      EXPECT_EQ(Boxes().size(), 2u) << "the window is gone";
      EXPECT_EQ(ports->count(), 9);
    }
  }
}

// A running server's box holds its page: the page under it takes no click
// until the box is answered, and when the page goes the box goes with it,
// never acting on a page that is no more.
TEST_F(PagesTest, TheRunningServersBoxHoldsItsPageAndGoesWithIt) {
  platform::WindowRegistry server(loop);
  ASSERT_TRUE(server.Claim("vorn 31", [] {}));
  auto* page = Show(std::make_unique<SerialPortPage>(ctx));
  page->Begin();
  std::vector<QMessageBox*> open = OpenBoxes();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->parentWidget(), page);
  EXPECT_EQ(open[0]->windowModality(), Qt::WindowModal);
  // The user clicks "Não instalar o vorn" under the box (through the window
  // system, as a real click comes): nothing happens.
  QPushButton* skip = Child<QPushButton>(page, "skip");
  QTest::mouseClick(page->windowHandle(), Qt::LeftButton, {}, skip->mapTo(page, skip->rect().center()));
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(page->isVisible());

  // The page ends all the same (the wizard deletes it): its box is gone,
  // and no callback is left to run on it.
  page->Finish(kAbort);
  pages.clear();
  EXPECT_TRUE(OpenBoxes().empty());
  PressOk();  // had the box stayed, its OK would act on the deleted page
  server.Release();
  loop.RunFor(100);
  EXPECT_EQ(Boxes().size(), 1u);
}

// "Save failed!" stays on the screen: the page ends, and the next page
// opens, once the box is answered.
TEST_F(PagesTest, TheShortcutsBoxIsAnsweredBeforeTheFolderPageEnds) {
  for (const char* name : {"vorn53.ex_", "libQt6Core.dl_", "libQt6Gui.dl_", "libQt6Widgets.dl_", "libQt6Network.dl_"})
    test::WriteFile(root.path() + "/medium/" + name, std::string("not compressed ") + name);
  test::WriteFile(root.path() + "/drive/opt", "a file where the folder goes");
  state.installFolder = root.path() + "/drive/opt/Vorn/";
  auto* page = Show(std::make_unique<InstallFolderPage>(ctx));
  page->Begin();
  ctx.state.stopSearch = true;  // "Cancela Busca": no search of the drive
  loop.RunFor(100);
  Child<QLineEdit>(page, "password")->setText("senha");
  Child<QLineEdit>(page, "confirm")->setText("senha");
  Click(page, "next");
  loop.RunFor(100);
  CopyFilesPage* copy = page->copyPage();
  ASSERT_NE(copy, nullptr);
  for (int i = 0; i < 100 && copy->copying(); ++i) loop.RunFor(10);
  Click(copy, "next");  // the server could not be installed; the user goes on
  std::vector<QMessageBox*> open = OpenBoxes();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->text(), "Save failed!");
  EXPECT_EQ(open[0]->parentWidget(), page);
  EXPECT_TRUE(results.empty()) << "the page waits for its box";
  PressOk();
  EXPECT_EQ(results, std::vector<int>{kNext});
}

TEST_F(PagesTest, EscapeOnTheTermsPageDeclinesThemAsNaoAceitoDoes) {
  test::WriteFile(root.path() + "/medium/licenca.txt", "Termos");
  TermsPage page(ctx);
  int accepted = 0, declined = 0;
  page.SetHandlers([&] { ++accepted; }, [&] { ++declined; });
  ASSERT_TRUE(page.Load({}));
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  QTest::keyClick(page.focusWidget() ? page.focusWidget() : &page, Qt::Key_Escape);
  EXPECT_EQ(declined, 1);
  EXPECT_EQ(accepted, 0);
  page.close();  // the close box too
  EXPECT_EQ(declined, 2);
}

// --- The install folder ---------------------------------------------------------

TEST_F(PagesTest, TheInstallFolderPageSearchesThenChecksThePasswords) {
  const std::string previous = root.path() + "/drive/old/place/";
  const struct {
    const char* name;
    bool installed;
  } cases[] = {{"nothing installed", false}, {"a previous installation", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    boxes.shown.clear();
    state.previousFound = false;
    state.installFolder = DefaultInstallFolder();
    if (c.installed) {
      MakeFolders(previous);
      test::WriteFile(previous + "vorn53", "old server");
    }
    auto* page = Show(std::make_unique<InstallFolderPage>(ctx));
    page->Begin();
    EXPECT_FALSE(Child<QPushButton>(page, "next")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(page, "browse")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(page, "cancelSearch")->isVisible());
    EXPECT_EQ(Child<QLabel>(page, "info")->text(),
              U8("\nProcurando instalação anterior do VORN.\nEsta operação poderá demorar alguns minutos.\n\nPor "
                 "favor, aguarde um momento..."));
    loop.RunFor(20);  // the search starts 10 ms after the opening
    for (int i = 0; i < 100 && page->searching(); ++i) loop.RunFor(10);
    ASSERT_FALSE(page->searching());
    QLabel* info = Child<QLabel>(page, "info");
    QCheckBox* newVersion = Child<QCheckBox>(page, "newVersion");
    EXPECT_TRUE(newVersion->isChecked());
    EXPECT_EQ(newVersion->isVisible(), c.installed);
    EXPECT_EQ(state.previousFound, c.installed);
    EXPECT_EQ(Child<QLineEdit>(page, "folder")->text().toStdString(),
              c.installed ? previous : DefaultInstallFolder());
    EXPECT_EQ(info->text().startsWith(U8("\nFoi encontrada uma versão do VORN já instalada anteriormente.")),
              c.installed);
    EXPECT_EQ(info->text().startsWith(U8("\nO programa VORN será instalado neste computador.")), !c.installed);
    EXPECT_TRUE(Child<QPushButton>(page, "next")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(page, "cancel")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(page, "cancelSearch")->isVisible());
    EXPECT_EQ(Child<QLineEdit>(page, "password")->echoMode(), QLineEdit::Password);

    Click(page, "next");
    Child<QLineEdit>(page, "password")->setText("  ");  // spaces are a password
    Child<QLineEdit>(page, "confirm")->setText("x");
    Click(page, "next");
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"msgbox Senha Invalida|Preencha a senha antes de continuar",
                                                 "msgbox Senha Invalida|As duas senhas digitadas não são iguais"}));
    EXPECT_TRUE(results.empty()) << "the page stays";
    if (c.installed) {
      // Unchecked, nothing is copied and the page goes on.
      newVersion->setChecked(false);
      Child<QLineEdit>(page, "confirm")->setText("  ");
      Click(page, "next");
      EXPECT_EQ(results, std::vector<int>{kNext});
      EXPECT_EQ(state.password, "  ");
    } else {
      Click(page, "back");
      EXPECT_EQ(results, std::vector<int>{kBack});
    }
  }
}

// A folder typed as a relative path is the user's own, under the home
// folder; the program and its shortcut never depend on where the medium is.
TEST_F(PagesTest, ATypedRelativeFolderIsTakenFromTheHomeFolder) {
  for (const char* name : {"vorn53.ex_", "libQt6Core.dl_", "libQt6Gui.dl_", "libQt6Widgets.dl_", "libQt6Network.dl_"})
    test::WriteFile(root.path() + "/medium/" + name, std::string("not compressed ") + name);
  const std::string home = root.path();  // $HOME here
  // The installer runs in the medium's folder.
  struct InFolder {
    explicit InFolder(const std::string& f) : before(std::filesystem::current_path()) { std::filesystem::current_path(f); }
    ~InFolder() { std::filesystem::current_path(before); }
    std::filesystem::path before;
  } inMedium(root.path() + "/medium");
  const struct {
    const char* typed;
    std::string folder;
  } cases[] = {
      {"relVorn", home + "/relVorn/"},
      {"~/progs/Vorn", home + "/progs/Vorn/"},
      {"a/../b/./Vorn/", home + "/b/Vorn/"},
      {"/srv/vorn", "/srv/vorn/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    results.clear();
    auto* page = Show(std::make_unique<InstallFolderPage>(ctx));
    page->Begin();
    ctx.state.stopSearch = true;
    loop.RunFor(100);
    Child<QLineEdit>(page, "folder")->setText(c.typed);
    Child<QLineEdit>(page, "password")->setText("senha");
    Child<QLineEdit>(page, "confirm")->setText("senha");
    Click(page, "next");
    EXPECT_EQ(state.installFolder, c.folder);
    EXPECT_EQ(Child<QLineEdit>(page, "folder")->text().toStdString(), c.folder);
    if (c.folder.rfind(home, 0) != 0) continue;  // no copy outside the test's own folder
    for (int i = 0; i < 100 && results.empty(); ++i) loop.RunFor(10);
    EXPECT_EQ(results, std::vector<int>{kNext});
    const std::string shortcut = test::ReadFile(c.folder + "Vorn31.desktop");
    EXPECT_NE(shortcut.find("\nExec=\"" + c.folder + "vorn53\"\n"), std::string::npos) << shortcut;
  }
}

// --- The final settings -----------------------------------------------------------

TEST_F(PagesTest, TheFinalOptionsStartCheckedOnlyAfterAPreviousInstallation) {
  for (bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "previous installation" : "new installation");
    results.clear();
    // Has to be set before the page is made, because the page takes the first state of both check
    // boxes from it.
    state.previousFound = previous;
    auto* page = Show(std::make_unique<FinalSettingsPage>(ctx));
    EXPECT_EQ(page->windowTitle(), U8("Configurações finais"));
    EXPECT_EQ(Child<QCheckBox>(page, "autostart")->isChecked(), previous);
    EXPECT_EQ(Child<QCheckBox>(page, "desktop")->isChecked(), previous);
    EXPECT_EQ(Child<QCheckBox>(page, "autostart")->text(),
              U8("Executar o servidor VORN 31/53 sempre que ligar o computador"));
    EXPECT_EQ(Child<QCheckBox>(page, "desktop")->text(), U8("Inserir atalho para o VORN 31/53 na área de trabalho"));
    EXPECT_TRUE(Child<QPushButton>(page, "finish")->isDefault());
    // The two passes leave by different buttons, so both endings are covered without a test of
    // their own.
    Click(page, previous ? "back" : "finish");
    EXPECT_EQ(results, std::vector<int>{previous ? kBack : kNext});
  }
}

}  // namespace
}  // namespace vorn::install

// The widgets need the application object for the whole run.
int main(int argc, char** argv) {
  // Made before Google Test reads the arguments: Qt removes the options it knows from argc and
  // argv, and InitGoogleTest then does the same with its own.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
