/*
 * Starts the installer: it answers the command line, checks that a display and sockets are to be
 * had, and then hands control to the Qt event loop. The terms page comes first and its handler
 * runs the wizard; both work through one context that carries the loop, the message boxes, the
 * shared state and the ways to open a serial port and start the server. Once the loop runs, the
 * program ends through app.exit, whose code exec() returns from main.
 */
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install/installer_state.h"
#include "install/pages/page_boxes.h"
#include "install/pages/terms_page.h"
#include "install/pages/wizard.h"
#include "platform/qt_event_loop.h"
#include "platform/qt_ui.h"
#include "platform/ui_trace.h"

namespace {

// The exit codes, as --help tells them.
constexpr int kExitDone = 0;
// Also the exit code when no socket can be created.
constexpr int kExitNoWindow = 1;
constexpr int kExitBadCommandLine = 2;

// Empty when getcwd fails; the root stays "/", since trimming stops at one character.
std::string CurrentDirectory() {
  char buf[PATH_MAX];
  std::string dir = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Only creates a TCP socket and closes it again; nothing is bound or connected.
bool SocketLayerWorks() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The name the program was started by, without its folder.
std::string ProgramName(const char* argv0) {
  // A null or empty argv[0] falls back to "install", so messages still have a name to begin with.
  const std::string path = argv0 && *argv0 ? argv0 : "install";
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PrintHelp(const std::string& name) {
  // The exit codes in this text are written out by hand and must be kept in step with the kExit
  // constants.
  std::printf(
      "Usage: %1$s [--help | --version]\n"
      "\n"
      "Installs the vorn CTI server from the installation medium in the current folder: a wizard\n"
      "that shows the terms, asks for the server build, finds the PBX on a serial port, copies the\n"
      "server and its libraries into the install folder, writes the shortcuts and starts the\n"
      "installed server to choose the operator's extension. It is a window of its own: it needs a\n"
      "display.\n"
      "\n"
      "Options:\n"
      "  -h, --help     show this help and exit\n"
      "  -v, --version  show the version and exit\n"
      "\n"
      "Environment:\n"
      "  DISPLAY, WAYLAND_DISPLAY  the display the wizard opens on (QT_QPA_PLATFORM chooses another)\n"
      "  VORN_WINDIR        the settings folder (default $XDG_CONFIG_HOME/vorn, else ~/.config/vorn)\n"
      "  VORN_SYSDIR        where the libraries go (default system/ in the settings folder, else the\n"
      "                     install folder)\n"
      "  VORN_DRIVE_ROOT    where the search for a previous installation starts (default /)\n"
      "  VORN_PROGRAMS_DIR, VORN_STARTUP_DIR, VORN_DESKTOP_DIR\n"
      "                     the applications menu, autostart and desktop folders for the shortcut\n"
      "  VORN_AUTO_OK       message boxes close at once (unattended runs)\n"
      "\n"
      "Files:\n"
      "  licenca.txt, vorn31.ex_, vorn53.ex_, *.dl_   the medium, in the current folder\n"
      "  vorn.ini, vorn31.ini, vorn53.ini             in the settings folder: the installer's settings\n"
      "                     ([TCP/IP] Porta read; [Ramal] Chave and [Serial] written) and the server's\n"
      "  Vorn31.desktop     the shortcut, in the install folder and copied to the folders above\n"
      "\n"
      "Exit status:\n"
      "  0  the wizard ended: installed, cancelled or the terms declined\n"
      "  1  no display to open the wizard on, or no sockets\n"
      "  2  a bad command line\n",
      name.c_str());
}

// Without a display Qt would end the program with an abort and a page of
// advice; the user gets one line and exit code 1 instead.
bool HasDisplay() {
  // A variable that is set but empty does not count. Passing this test does not prove that the
  // display opens; when it does not, QtMessages ends the program.
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* s = std::getenv(v); s && *s) return true;
  return false;
}

std::string gProgramName = "install";
std::string gDisplayProblem;  // what the platform said before it gave up

// Must be installed before the QApplication is built, because the platform plugin is loaded there.
// Platform warnings are held back and shown only if a fatal platform message follows; other
// warnings go straight to stderr, and debug messages are dropped.
void QtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray text = message.toLocal8Bit();
  const bool platform = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
  if (type == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    if (platform || message.contains("platform plugin")) {
      // With DISPLAY=:0 and a held complaint X this prints "install: cannot open the display :0:
      // X"; without either, that piece is left out. The joined string is a temporary that lives
      // until fprintf returns, so its c_str() holds.
      std::fprintf(stderr, "%s: cannot open the display%s%s%s\n", gProgramName.c_str(), display ? " " : "",
                   display ? display : "", gDisplayProblem.empty() ? "" : (": " + gDisplayProblem).c_str());
      std::fflush(stderr);
      // Qt aborts once a handler returns from a fatal message, so the process has to end here to
      // give exit code 1.
      std::_Exit(kExitNoWindow);
    }
    std::fprintf(stderr, "%s: %s\n", gProgramName.c_str(), text.constData());
    std::abort();
  }
  // The platform's complaints come once, in the line above, if it gives up.
  if (platform && type >= QtWarningMsg) {
    // Only the first complaint is kept; later ones are swallowed.
    if (gDisplayProblem.empty()) gDisplayProblem = text.toStdString();
    return;
  }
  if (type >= QtWarningMsg) std::fprintf(stderr, "%s: %s\n", gProgramName.c_str(), text.constData());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  gProgramName = ProgramName(argv[0]);
  // Every branch returns, so the first argument alone decides. This runs before the display check,
  // so --help and --version also work without a display.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      PrintHelp(gProgramName);
      return kExitDone;
    }
    if (arg == "-v" || arg == "--version") {
      std::printf("%s 1.0\n", gProgramName.c_str());
      return kExitDone;
    }
    std::fprintf(stderr, "%s: unknown option '%s'\nTry '%s --help' for the options.\n", gProgramName.c_str(),
                 arg.c_str(), gProgramName.c_str());
    return kExitBadCommandLine;
  }
  if (!HasDisplay()) {
    std::fprintf(stderr, "%s: no display (DISPLAY and WAYLAND_DISPLAY are unset): run it on a desktop\n",
                 gProgramName.c_str());
    return kExitNoWindow;
  }

  // Qt chooses its event dispatcher while the application object is built, so this has to be set
  // before that. A value the user has set is kept, and the server started later inherits the
  // variable.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  qInstallMessageHandler(QtMessages);
  QApplication app(argc, argv);
  // Closing a window must not end the loop by itself, for instance between the terms page and the
  // wizard; the handlers below call app.exit instead.
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName("install");
  platform::QtEventLoop loop;
  platform::UiTrace trace;
  install::InstallerState state;

  if (!SocketLayerWorks()) {
    platform::QtUi ui(trace);
    ui.MessageBox("Windows sockets initialization failed.", "install", platform::MessageIcon::kStop,
                  [&app] { app.exit(kExitNoWindow); });
    return app.exec();
  }
  state.sourceFolder = CurrentDirectory();

  install::QtPageBoxes boxes(trace);
  install::WizardContext ctx{loop, boxes, state, [] { return platform::MakePosixSerialDevice(); },
                             [](const std::string& program, const std::string& folder) {
                               // Detached, so the server lives on after the installer exits; it
                               // starts with the install folder it is given as its working folder.
                               return QProcess::startDetached(QString::fromStdString(program), {"--minimized"},
                                                              QString::fromStdString(folder));
                             }};
  install::TermsPage terms(ctx);
  install::Wizard wizard(ctx);
  // The number the wizard reports is ignored: however it ends, the exit code is 0, as the help
  // text says.
  terms.SetHandlers([&] { wizard.Run([&app](int) { app.exit(kExitDone); }); }, [&app] { app.exit(kExitDone); });
  if (!terms.Load([&app] { app.exit(kExitDone); })) return app.exec();
  terms.show();
  return app.exec();
}
