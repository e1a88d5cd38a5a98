#include "shell/server_main.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <climits>
#include <cstring>
#include <string>

#include "pbx/settings.h"
#include "platform/local_clock.h"
#include "platform/qt_event_loop.h"
#include "platform/qt_ui.h"
#include "platform/serial_device.h"
#include "platform/signal_bridge.h"
#include "platform/ui_trace.h"
#include "platform/window_registry.h"
#include "shell/main_window.h"
#include "shell/qt_screen.h"
#include "shell/server_core.h"
#include "shell/server_shell.h"

// The pictures and texts are compiled into a static library; make sure the
// linker keeps them. The resource initialiser lives in the global namespace.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace vorn {

namespace {

const char* kUsage =
    "usage: %s [--screenshot FILE] [--minimized]\n"
    "  Runs the server. Settings: the %s file in the settings folder\n"
    "  ($VORN_WINDIR, else ~/.config/vorn). See README.md.\n"
    "  --screenshot FILE  save a picture of the main window once it is shown\n"
    "  --minimized        start minimized to the tray (the installer starts it so)\n";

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

}  // namespace

int RunServer(const BuildProfile& profile, int argc, char** argv) {
  std::string screenshot;
  bool minimized = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--minimized") == 0) {
      minimized = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(kUsage, argv[0], profile.settingsFile);
      return 0;
    }
  }

  InitResources();
  // Qt's own event dispatcher costs less per wake-up than the GLib one, and
  // the server wakes a hundred times a second for its receive poll.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QString::fromUtf8(profile.executable));
  platform::QtEventLoop loop;
  platform::UiTrace trace;

  // One instance per desktop: a second start brings the first one forward.
  if (platform::WindowRegistry::ActivateWindow(profile.caption)) return 0;
  MainWindow window(profile, trace);
  platform::WindowRegistry registry(loop);
  if (!registry.Claim(profile.caption, [&window] { window.ShowNormalAndFocus(); })) {
    if (platform::WindowRegistry::ActivateWindow(profile.caption)) return 0;
  }

  Settings settings(profile.settingsFile);
  QtScreen screen(loop, window, trace);
  std::unique_ptr<platform::LocalClock> clock = platform::MakeSystemLocalClock();
  ServerCore core(loop, settings, screen, *clock, platform::MakePosixSerialDevice(), profile);
  ServerShell shell(loop, settings, screen, window, core, profile);

  shell.ProcessStart(CurrentDirectory());
  if (!SocketLayerWorks()) {
    screen.MessageBox("Windows sockets initialization failed.", profile.caption, platform::MessageIcon::kStop,
                      [&app] { app.exit(1); });
    return app.exec();
  }

  window.SetCloseHandler([&shell] { shell.Shutdown(); });
  // The operator dialogs behind the buttons are not built yet; until then
  // the buttons stay disabled.
  platform::SignalBridge signalBridge(loop, [&window](int) { window.close(); });

  if (!shell.InitialiseWindow()) return 0;
  if (minimized)
    window.showMinimized();  // minimising hides the window to the tray
  else
    window.show();
  if (!screenshot.empty()) {
    QTimer::singleShot(300, &window, [&window, screenshot] { window.grab().save(QString::fromStdString(screenshot)); });
  }
  return app.exec();
}

}  // namespace vorn
