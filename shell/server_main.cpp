#include "shell/server_main.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pbx/settings.h"
#include "platform/local_clock.h"
#include "platform/locations.h"
#include "platform/log.h"
#include "platform/profile.h"
#include "platform/qt_event_loop.h"
#include "platform/serial_device.h"
#include "platform/signal_bridge.h"
#include "platform/ui_trace.h"
#include "platform/window_registry.h"
#include "shell/headless_window.h"
#include "shell/log_screen.h"
#include "shell/main_window.h"
#include "shell/operator_dialogs.h"
#include "shell/qt_screen.h"
#include "shell/server_core.h"
#include "shell/server_shell.h"

// The pictures and texts are compiled into a static library; make sure the
// linker keeps them. The resource initialiser lives in the global namespace.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace vorn {

namespace {

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The socket layer of this platform cannot fail to start, but the process
// can lack the means to open sockets at all; that is the same failure.
bool SocketLayerWorks() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Without a display and without a platform chosen by hand, a window could
// only abort the start; the server then runs as a service does.
bool NoDisplay() {
  return !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Qt's own warnings go to the log like everything else. Two come at every
// start without a display and say nothing to fix: the offscreen platform
// has no size hints to pass on, and no tray whose window could change.
void QtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::string text = message.toStdString();
  if (text.find("does not support propagateSizeHints") != std::string::npos ||
      text.find("systemTrayWindowChanged") != std::string::npos) {
    return;
  }
  const platform::LogPriority priority = type == QtFatalMsg || type == QtCriticalMsg ? platform::LogPriority::kError
                                         : type == QtWarningMsg                      ? platform::LogPriority::kWarning
                                                                                     : platform::LogPriority::kInfo;
  platform::Log(priority, "Qt: " + text);
}

struct Options {
  bool headless = false;
  bool acceptTerms = false;
  bool minimized = false;
  std::string screenshot;
  std::string capture;
};

// Under the program's name, not the path it was started by; what an
// administrator looks for beside the options.
void PrintHelp(const BuildProfile& profile) {
  const std::string exe = profile.executable;
  const std::string ini = profile.settingsFile;
  std::printf(
      "Usage: %1$s [--headless] [--accept-terms] [--minimized] [--screenshot FILE]\n"
      "              [--capture FILE]\n"
      "       %1$s --help | --version\n"
      "Computer-telephony server for the PBX on the serial port: applications connect\n"
      "over TCP (port [TCP/IP] Porta, 2000) and log on with the access password.\n"
      "\n"
      "Options:\n"
      "  --headless           run without windows (also the default without a display);\n"
      "                       everything shown goes to the log on standard error\n"
      "  --accept-terms       print the terms of use and record that they are accepted,\n"
      "                       then start\n"
      "  --minimized          start minimized to the tray (the installer starts it so)\n"
      "  --screenshot FILE    save a picture of the main window once it is shown\n"
      "  --capture FILE       record the PBX link into FILE, a pcapng capture rotated as\n"
      "                       FILE.1, FILE.2, ... (instead of [Depuração] Captura)\n"
      "  -h, --help           show this help and exit\n"
      "  -v, --version        show the version and exit\n"
      "\n"
      "Environment:\n"
      "  VORN_WINDIR          the settings folder (else $XDG_CONFIG_HOME/vorn, else\n"
      "                       ~/.config/vorn)\n"
      "  VORN_DEVDIR          where serial port names are looked up (default: dev in\n"
      "                       the settings folder; otherwise COMn is /dev/ttyS<n-1>)\n"
      "  VORN_RUNTIME_DIR     where the running window announces itself\n"
      "  VORN_FAKE_CLOCK      a file with an offset the PBX's clock sets instead of the PC's\n"
      "  VORN_UI_TRACE        a file for one JSON line per visible change\n"
      "  QT_QPA_PLATFORM      offscreen: the window without a display\n"
      "  NOTIFY_SOCKET, JOURNAL_STREAM, WATCHDOG_USEC   set by systemd\n"
      "\n"
      "Files:\n"
      "  <settings folder>/%2$s       the settings (man 5 vorn53.ini)\n"
      "  <settings folder>/dev/COM1 ...   links to the serial devices\n"
      "\n"
      "Signals:\n"
      "  SIGTERM, SIGINT      orderly shutdown: the PBX hears that the PC leaves its queue\n"
      "  SIGHUP               read the settings file again and apply what changed\n"
      "\n"
      "Exit codes:\n"
      "  0 ended in order, or already running; 1 no sockets; 2 a bad command line;\n"
      "  3 the terms of use are not accepted or cannot be recorded.\n"
      "\n"
      "See man 8 %1$s.\n",
      exe.c_str(), ini.c_str());
}

// The start as far as the command line decides it: -1 to go on, else the
// exit code (help and version print and end; a bad command line ends with 2).
int ParseCommandLine(const BuildProfile& profile, int argc, char** argv, Options& options) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  const QCommandLineOption headless(
      "headless", "Run without windows (also the default without a display); everything shown goes to the log.");
  const QCommandLineOption acceptTerms("accept-terms",
                                       "Print the terms of use and record that they are accepted, then start.");
  const QCommandLineOption screenshot("screenshot", "Save a picture of the main window once it is shown.", "FILE");
  const QCommandLineOption minimized("minimized", "Start minimized to the tray (the installer starts the server so).");
  const QCommandLineOption capture(
      "capture",
      "Record the PBX link (every byte each way and the link's events) into FILE, a pcapng capture, "
      "rotated as FILE.1, FILE.2, ... ([Depuração] Captura Tamanho and Captura Arquivos); "
      "instead of [Depuração] Captura.",
      "FILE");
  parser.addOptions({help, version, headless, acceptTerms, screenshot, minimized, capture});

  const std::string exe = profile.executable;
  if (!parser.parse(args)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", exe.c_str(),
                 parser.errorText().toLocal8Bit().constData(), exe.c_str());
    return 2;
  }
  if (parser.isSet(help)) {
    PrintHelp(profile);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\n", exe.c_str(), profile.versionText);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\nTry '%s --help' for the options.\n", exe.c_str(),
                 parser.positionalArguments().first().toLocal8Bit().constData(), exe.c_str());
    return 2;
  }
  options.headless = parser.isSet(headless);
  options.acceptTerms = parser.isSet(acceptTerms);
  options.screenshot = parser.value(screenshot).toStdString();
  options.minimized = parser.isSet(minimized);
  options.capture = parser.value(capture).toStdString();
  if (parser.isSet(capture) && options.capture.empty()) {
    std::fprintf(stderr, "%s: --capture needs a file\nTry '%s --help' for the options.\n", exe.c_str(), exe.c_str());
    return 2;
  }
  // Taken from the folder the server was started in.
  if (!options.capture.empty() && options.capture.front() != '/') options.capture = CurrentDirectory() + "/" + options.capture;
  return -1;
}

// Exit code of a headless start refused because the terms are not accepted;
// the service unit does not restart on it.
constexpr int kExitTermsNotAccepted = 3;

// Why the settings file cannot be written: the file itself when it is there,
// else the nearest folder on its way that is.
std::string WhyNotWritable(std::string place) {
  int rights = W_OK;
  while (::access(place.c_str(), F_OK) != 0) {
    const std::size_t slash = place.find_last_of('/');
    if (slash == std::string::npos || place == "/") return "";
    place = slash == 0 ? std::string("/") : place.substr(0, slash);
    rights = W_OK | X_OK;
  }
  struct stat st {};
  if (rights != W_OK && ::stat(place.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return std::string(std::strerror(ENOTDIR)) + " (" + place + " is no folder)";
  if (::access(place.c_str(), rights) == 0) return "";
  const std::string reason = std::strerror(errno);
  return reason + " (" + place + " is not writable for the user " + platform::CurrentUserName() + ")";
}

// False when the acceptance could not be recorded; the log says why.
bool AcceptTerms(const BuildProfile& profile, Settings& settings) {
  QFile terms(QString(":/vorn/terms_%1.txt").arg(profile.executable));
  if (terms.open(QIODevice::ReadOnly)) std::fwrite(terms.readAll().constData(), 1, terms.size(), stdout);
  std::fflush(stdout);
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  const std::string path = platform::ProfilePath(profile.settingsFile);
  if (settings.ReadText(key::kTermos, key::kAceito, "", 20) == "OK") {
    platform::LogNotice("terms of use accepted, recorded in " + path);
    return true;
  }
  const std::string why = WhyNotWritable(path);
  platform::LogError("could not record the acceptance of the terms in " + path + (why.empty() ? "" : ": " + why));
  return false;
}

void SayAlreadyRunning(const BuildProfile& profile, bool headless) {
  std::fprintf(stderr, "%s: already running%s\n", profile.executable,
               headless ? "" : "; its window is brought forward");
}

const char* SignalName(int sig) {
  const char* name = ::sigabbrev_np(sig);
  return name ? name : "?";
}

int RunHeadless(const BuildProfile& profile, int argc, char** argv, const Options& options) {
  QCoreApplication app(argc, argv);
  app.setApplicationName(QString::fromUtf8(profile.executable));
  platform::QtEventLoop loop;
  platform::UiTrace trace;

  if (platform::WindowRegistry::ActivateWindow(profile.caption)) {
    SayAlreadyRunning(profile, true);
    return 0;
  }
  platform::WindowRegistry registry(loop);
  const auto onSecondStart = [] { platform::LogNotice("a second start was turned away: already running"); };
  if (!registry.Claim(profile.caption, onSecondStart) && platform::WindowRegistry::ActivateWindow(profile.caption)) {
    SayAlreadyRunning(profile, true);
    return 0;
  }

  Settings settings(profile.settingsFile);
  // Without a display there is no dialog to accept them in instead.
  if (options.acceptTerms && !AcceptTerms(profile, settings)) return kExitTermsNotAccepted;
  if (!options.screenshot.empty()) platform::LogWarning("--screenshot has no window to take without a display");
  LogScreen screen(loop, trace);
  HeadlessWindow window(profile, [&app] { QCoreApplication::exit(0); });
  std::unique_ptr<platform::LocalClock> clock = platform::MakeSystemLocalClock();
  ServerCore core(loop, settings, screen, *clock, platform::MakePosixSerialDevice(), profile);
  core.SetCaptureFile(options.capture);
  ServerShell shell(loop, settings, core.screen(), window, core, profile);

  platform::LogNotice(std::string(profile.executable) + " " + profile.versionText + " starting without windows, settings " +
                      platform::ProfilePath(profile.settingsFile));
  shell.ProcessStart(CurrentDirectory());
  if (!SocketLayerWorks()) {
    screen.MessageBox("Windows sockets initialization failed.", profile.caption, platform::MessageIcon::kStop,
                      [] { QCoreApplication::exit(1); });
    return app.exec();
  }
  platform::SignalBridge signalBridge(loop, [&shell](int sig) {
    if (sig == SIGHUP) {
      shell.Reload();
      return;
    }
    platform::LogNotice(std::string("SIG") + SignalName(sig) + " received: shutting down");
    shell.Shutdown();
  });
  if (!shell.InitialiseWindow()) return kExitTermsNotAccepted;
  return app.exec();
}

int RunWithWindow(const BuildProfile& profile, int argc, char** argv, const Options& options) {
  InitResources();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QString::fromUtf8(profile.executable));
  platform::QtEventLoop loop;
  platform::UiTrace trace;

  // One instance per desktop: a second start brings the first one forward.
  if (platform::WindowRegistry::ActivateWindow(profile.caption)) {
    SayAlreadyRunning(profile, false);
    return 0;
  }
  MainWindow window(profile, trace);
  platform::WindowRegistry registry(loop);
  if (!registry.Claim(profile.caption, [&window] { window.ShowNormalAndFocus(); })) {
    if (platform::WindowRegistry::ActivateWindow(profile.caption)) {
      SayAlreadyRunning(profile, false);
      return 0;
    }
  }

  Settings settings(profile.settingsFile);
  if (options.acceptTerms) AcceptTerms(profile, settings);
  QtScreen screen(loop, window, trace);
  std::unique_ptr<platform::LocalClock> clock = platform::MakeSystemLocalClock();
  ServerCore core(loop, settings, screen, *clock, platform::MakePosixSerialDevice(), profile);
  core.SetCaptureFile(options.capture);
  ServerShell shell(loop, settings, core.screen(), window, core, profile);

  platform::LogNotice(std::string(profile.executable) + " " + profile.versionText + " starting, settings " +
                      platform::ProfilePath(profile.settingsFile));
  shell.ProcessStart(CurrentDirectory());
  if (!SocketLayerWorks()) {
    screen.MessageBox("Windows sockets initialization failed.", profile.caption, platform::MessageIcon::kStop,
                      [&app] { app.exit(1); });
    return app.exec();
  }

  window.SetCloseHandler([&shell] { shell.Shutdown(); });
  OperatorDialogs dialogs(window, core, trace, [&window](const std::string& port) { window.SetSerialPortField(port); });
  window.SetCommandHandler([&dialogs](int id) { dialogs.Command(id); });
  screen.SetConnectionsRefresher([&dialogs] { dialogs.RefreshConnectionsDialog(); });
  // The core releases its connections as it goes, after the dialogs.
  struct DetachRefresher {
    QtScreen& screen;
    ~DetachRefresher() { screen.SetConnectionsRefresher(nullptr); }
  } detachRefresher{screen};
  platform::SignalBridge signalBridge(loop, [&window, &shell](int sig) {
    if (sig == SIGHUP) {
      shell.Reload();
      return;
    }
    platform::LogNotice(std::string("SIG") + SignalName(sig) + " received: shutting down");
    window.close();
  });

  // The window comes once the terms are accepted, which may be later.
  const auto showWindow = [&window, &options] {
    if (options.minimized)
      window.showMinimized();  // minimising hides the window to the tray
    else
      window.show();
    if (!options.screenshot.empty()) {
      QTimer::singleShot(300, &window, [&window, file = options.screenshot] {
        window.grab().save(QString::fromStdString(file));
      });
    }
  };
  if (!shell.InitialiseWindow(showWindow)) return 0;
  return app.exec();
}

}  // namespace

int RunServer(const BuildProfile& profile, int argc, char** argv) {
  platform::SetLogProgramName(profile.executable);
  Options options;
  const int code = ParseCommandLine(profile, argc, argv, options);
  if (code >= 0) return code;

  // Qt's own event dispatcher costs less per wake-up than the GLib one, and
  // under load the server wakes for every frame of the PBX.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  qInstallMessageHandler(QtMessageToLog);
  if (!options.headless && NoDisplay()) {
    options.headless = true;
    platform::LogNotice("no display ($DISPLAY and $WAYLAND_DISPLAY unset): running without windows");
  }
  return options.headless ? RunHeadless(profile, argc, argv, options) : RunWithWindow(profile, argc, argv, options);
}

}  // namespace vorn
