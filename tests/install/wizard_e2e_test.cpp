// The wizard driven page by page under Qt offscreen, against pbxsim on a
// pseudo-terminal and the server it installs, everything inside one
// temporary root: drive, settings, system, desktop, menu and autostart
// folders, runtime sockets, device links and the fake clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRadioButton>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>

#include "install/install_paths.h"
#include "install/installer_state.h"
#include "install/pages/operator_extension_page.h"
#include "install/pages/wizard.h"
#include "pbx/crc16.h"
#include "platform/profile.h"
#include "platform/qt_event_loop.h"
#include "platform/qt_ui.h"
#include "platform/ui_trace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_port.h"

// Handed to the programs started here, so they see the variables the test has set.
extern char** environ;

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
const std::string kBin = VORN_BIN_DIR;

// Returns the process id, or -1 if the start failed. The program needs its path, as posix_spawn
// does not search PATH. The pointers in argv borrow from args, which outlives the call.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Asks with SIGTERM, waits up to 100 times 50 ms, about 5 seconds, and then kills.
void Stop(pid_t pid) {
  // Both ids are -1 until something was started, and kill() with -1 would signal every process the
  // user may reach.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // The server is started detached, so it is not always our child.
  for (int i = 0; i < 100; ++i) {
    // waitpid() comes first because a child that has ended still answers kill(pid, 0) until it is
    // reaped. For a process that is not our child waitpid() fails, and kill() tells whether it is
    // gone.
    if (::waitpid(pid, nullptr, WNOHANG) == pid || ::kill(pid, 0) != 0) return;
    ::usleep(50000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, WNOHANG);
}

// Puts a compressed copy of a file on the medium under its distribution name. mscompress appends
// an underscore, so "vorn53.exe" becomes "vorn53.exe_" and is then renamed to "vorn53.ex_". The
// uncompressed copy is removed, so the installer has only the compressed one to work with.
// mediumFolder must end with a slash.
void Compress(const std::string& from, const std::string& stagedName, const std::string& mediumFolder) {
  const std::string staged = mediumFolder + stagedName;
  fs::copy_file(from, staged, fs::copy_options::overwrite_existing);
  ASSERT_EQ(std::system(("mscompress '" + staged + "'").c_str()), 0);
  std::string out = staged;
  out.back() = '_';
  fs::rename(staged + "_", out);
  fs::remove(staged);
}

// The page may be null, as the wizard has none for a moment between two steps. That counts as a
// missing widget.
template <typename T>
T* Child(QWidget* page, const char* name) {
  T* w = page ? page->findChild<T*>(name) : nullptr;
  EXPECT_NE(w, nullptr) << name;
  return w;
}

class WizardEndToEnd : public ::testing::Test {
 protected:
  WizardEndToEnd()
      : drive(root.path() + "/drive/"),
        windir(root.path() + "/win"),
        sysdir(root.path() + "/system"),
        medium(root.path() + "/medium/"),
        env{{"VORN_WINDIR", windir},
            {"VORN_SYSDIR", sysdir},
            {"VORN_DEVDIR", windir + "/dev"},
            {"VORN_DRIVE_ROOT", drive},
            {"VORN_DESKTOP_DIR", root.path() + "/Desktop"},
            {"VORN_PROGRAMS_DIR", root.path() + "/applications"},
            {"VORN_STARTUP_DIR", root.path() + "/autostart"},
            {"VORN_RUNTIME_DIR", root.path() + "/run"},
            {"VORN_FAKE_CLOCK", root.path() + "/clock"},
            {"VORN_AUTO_OK", "1"},
            {"HOME", root.path()}} {}

  ~WizardEndToEnd() override {
    // The destructor body runs before the members are destroyed, so both processes are stopped
    // while the temporary root they work in still exists.
    Stop(server);
    Stop(pbx);
  }

  TempDir root;
  std::string drive, windir, sysdir, medium;
  std::vector<std::unique_ptr<ScopedEnv>> envs;
  std::vector<std::pair<const char*, std::string>> env;
  pid_t pbx = -1;
  pid_t server = -1;
};

TEST_F(WizardEndToEnd, InstallsAServerThatLogsOnAgainstPbxsimWithThePasswordTyped) {
  for (const auto& [k, v] : env) envs.push_back(std::make_unique<ScopedEnv>(k, v));
  install::MakeFolders(drive + "opt");
  install::MakeFolders(sysdir);
  install::MakeFolders(medium);
  install::MakeFolders(windir + "/dev");
  WriteFile(root.path() + "/clock", "0\n");
  // Every port name resolves inside the root; pbxsim replaces COM1.
  for (int n = 1; n <= 9; ++n)
    ::symlink((root.path() + "/no-such-port").c_str(), (windir + "/dev/COM" + std::to_string(n)).c_str());
  const int port = test::FreePort();
  WriteFile(windir + "/vorn53.ini", "[Termos]\r\nAceito=OK\r\n[TCP/IP]\r\nPorta=" + std::to_string(port) +
                                        "\r\nDebug=" + std::to_string(test::FreePort()) + "\r\n");
  // The medium: the real server and stand-in libraries, compressed by mscompress.
  Compress(kBin + "/vorn53", "vorn53.exe", medium);
  for (const char* lib : {"libQt6Core", "libQt6Gui", "libQt6Widgets", "libQt6Network"}) {
    WriteFile(medium + lib + ".src", std::string(3000, 'q') + lib);
    Compress(medium + lib + ".src", std::string(lib) + ".dll", medium);
  }
  WriteFile(medium + "licenca.txt", "Termos");

  ::unlink((windir + "/dev/COM1").c_str());
  pbx = Spawn({kBin + "/pbxsim", "--link", windir + "/dev/COM1"});
  ASSERT_GT(pbx, 0);
  for (int i = 0; i < 100 && !fs::exists(windir + "/dev/COM1"); ++i) ::usleep(50000);
  ASSERT_TRUE(fs::exists(windir + "/dev/COM1"));

  static int argc = 1;
  static char arg0[] = "install_wizard_test";
  static char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  platform::QtEventLoop loop;
  platform::UiTrace trace;
  install::QtPageBoxes boxes(trace);
  install::InstallerState state;
  state.sourceFolder = medium;
  state.installFolder = install::DefaultInstallFolder();
  install::WizardContext ctx{loop, boxes, state, [] { return platform::MakePosixSerialDevice(); },
                             [this](const std::string& program, const std::string& folder) {
                               qint64 pid = 0;
                               const bool ok = QProcess::startDetached(QString::fromStdString(program), {"--minimized"},
                                                                       QString::fromStdString(folder), &pid);
                               server = static_cast<pid_t>(pid);
                               return ok;
                             }};
  install::Wizard wizard(ctx);
  int result = 0;
  wizard.Run([&](int r) { result = r; });
  const auto page = [&] { return static_cast<QWidget*>(wizard.currentPage()); };
  const auto click = [&](const char* name) {
    auto* b = Child<QPushButton>(page(), name);
    ASSERT_TRUE(b && b->isEnabled()) << name;
    b->click();
  };

  // The build for the Mirel family.
  Child<QRadioButton>(page(), "mirel")->setChecked(true);
  QWidget* choice = page();
  click("next");
  ASSERT_TRUE(loop.RunUntil([&] { return page() && page() != choice; }, 5000));

  // The serial page lists COM1 alone and the probe finds pbxsim there.
  auto* ports = Child<QComboBox>(page(), "ports");
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->currentText(), "COM1");
  click("test");
  auto* status = Child<QLabel>(page(), "status");
  ASSERT_TRUE(loop.RunUntil([&] { return status->text() != QString::fromUtf8("Verificando Conexão..."); }, 15000));
  EXPECT_EQ(status->text(), QString::fromUtf8("Conexão bem sucedida. Pressione \"Avançar\"."));
  QWidget* serialPage = page();
  click("next");
  ASSERT_TRUE(loop.RunUntil([&] { return page() && page() != serialPage; }, 5000));

  // The install folder: nothing found, the default folder under /opt.
  auto* next = Child<QPushButton>(page(), "next");
  ASSERT_TRUE(loop.RunUntil([&] { return next->isEnabled(); }, 30000));
  EXPECT_EQ(Child<QLineEdit>(page(), "folder")->text().toStdString(), drive + "opt/Vorn/");
  Child<QLineEdit>(page(), "password")->setText("4321");
  Child<QLineEdit>(page(), "confirm")->setText("4321");
  click("next");
  ASSERT_TRUE(loop.RunUntil([&] { return wizard.step() == 2 && page(); }, 60000));

  // The operator page starts the installed server and logs on through it.
  auto* op = dynamic_cast<install::OperatorExtensionPage*>(wizard.currentPage());
  ASSERT_NE(op, nullptr);
  auto* list = Child<QListWidget>(page(), "extensions");
  ASSERT_TRUE(loop.RunUntil([&] { return list->isEnabled(); }, 90000)) << "attempts " << op->attempts();
  EXPECT_GT(server, 0);
  EXPECT_EQ(list->count(), 96);
  EXPECT_EQ(op->selected(), 17);  // pbxsim's own extension, pre-selected
  click("confirmButton");
  auto* stateText = Child<QLabel>(page(), "stateText");
  click("offHook");
  EXPECT_TRUE(loop.RunUntil([&] { return stateText->text() == "Discando"; }, 10000)) << stateText->text().toStdString();
  click("onHook");
  EXPECT_TRUE(loop.RunUntil([&] { return stateText->text() == "Livre"; }, 10000)) << stateText->text().toStdString();
  QWidget* opPage = page();
  click("next");
  ASSERT_TRUE(loop.RunUntil([&] { return page() && page() != opPage; }, 5000));

  // Final settings: both copies of the shortcut.
  Child<QCheckBox>(page(), "autostart")->setChecked(true);
  Child<QCheckBox>(page(), "desktop")->setChecked(true);
  click("finish");
  ASSERT_TRUE(loop.RunUntil([&] { return result != 0; }, 5000));
  EXPECT_EQ(result, install::kNext);

  // What is on the disk.
  const std::string folder = drive + "opt/Vorn/";
  EXPECT_EQ(ReadFile(folder + "vorn53"), ReadFile(kBin + "/vorn53"));
  struct stat st {};
  ASSERT_EQ(::stat((folder + "vorn53").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadFile(sysdir + "/libQt6Widgets.so"), ReadFile(medium + "libQt6Widgets.src"));
  for (const std::string& f : {folder, root.path() + "/applications/vorn 53/", root.path() + "/autostart/",
                               root.path() + "/Desktop/"}) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + f + "Vorn31.desktop'").c_str()), 0) << f;
  }
  const std::uint8_t pw[] = {'4', '3', '2', '1'};
  const int digest = Crc16Kermit(pw, 4);
  EXPECT_EQ(platform::GetProfileInt("vorn.ini", "Ramal", "Chave", -1), digest);
  EXPECT_EQ(platform::GetProfileInt("vorn53.ini", "Ramal", "Chave", -1), digest);
  EXPECT_EQ(platform::GetProfileString("vorn53.ini", "Serial", "Porta", "", 10), "COM1");
  EXPECT_EQ(platform::GetProfileString("vorn.ini", "Serial", "Porta", "", 10), "COM1");
  // The server runs from its install folder.
  ASSERT_GT(server, 0);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server) + "/exe").string(), folder + "vorn53");
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server) + "/cwd").string() + "/", folder);
}

}  // namespace
}  // namespace vorn::test
