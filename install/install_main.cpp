/*
 * Starts the installer: it sets up Qt, the event loop and the shared state, checks that sockets
 * can be created, and shows the terms page. Accepting the terms runs the wizard, and the callbacks
 * given to both end the program through app.exit. The current directory serves as the medium.
 */
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <string>

#include "install/installer_state.h"
#include "install/pages/terms_page.h"
#include "install/pages/wizard.h"
#include "platform/qt_event_loop.h"
#include "platform/qt_ui.h"
#include "platform/ui_trace.h"

namespace {

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  // If the directory cannot be read the result is empty; a lone "/" is kept.
  std::string dir = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool SocketLayerWorks() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  // This must come before QApplication is constructed, since Qt chooses its event dispatcher then.
  // A value the user has set is kept.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QApplication app(argc, argv);
  // Otherwise Qt could quit when one window closes before the next is shown.
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName("install");
  platform::QtEventLoop loop;
  platform::UiTrace trace;
  platform::QtUi ui(trace);
  install::InstallerState state;

  if (!SocketLayerWorks()) {
    ui.MessageBox("Windows sockets initialization failed.", "install", platform::MessageIcon::kStop,
                  [&app] { app.exit(1); });
    return app.exec();
  }
  state.sourceFolder = CurrentDirectory();

  install::WizardContext ctx{loop, ui, state, [] { return platform::MakePosixSerialDevice(); },
                             [](const std::string& program, const std::string& folder) {
                               // The server is started detached so that it goes on running after
                               // the installer ends; the folder becomes its working directory.
                               return QProcess::startDetached(QString::fromStdString(program), {"--minimized"},
                                                              QString::fromStdString(folder));
                             }};
  install::TermsPage terms(ctx);
  install::Wizard wizard(ctx);
  // The wizard's result is ignored, so an aborted installation also exits with 0.
  terms.SetHandlers([&] { wizard.Run([&app](int) { app.exit(0); }); }, [&app] { app.exit(0); });
  if (!terms.Load([&app] { app.exit(0); })) return app.exec();
  terms.show();
  return app.exec();
}
