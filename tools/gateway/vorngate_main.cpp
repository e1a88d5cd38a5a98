// vorngate: the WebSocket gateway. Web pages and CRM programs speak JSON
// to it; for each of them it is one ordinary application of the server.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/profile.h"
#include "platform/qt_event_loop.h"
#include "platform/service_notify.h"
#include "platform/signal_bridge.h"
#include "tools/gateway/gateway_server.h"
#include "tools/gateway/gateway_settings.h"

namespace {

// Also the exit code for settings that ListeningProblem refuses, not just for bad options; the
// other one means that Listen failed.
constexpr int kExitUsage = 2;
constexpr int kExitCannotListen = 3;

int UsageError(const std::string& text) {
  std::fprintf(stderr, "vorngate: %s\nTry 'vorngate --help' for the options.\n", text.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  // Has to exist before the arguments, the program's folder and the event loop are asked for
  // below.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("vorngate");
  QCoreApplication::setApplicationVersion(VORN_VERSION);
  platform::SetLogProgramName("vorngate");

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "The WebSocket gateway: JSON commands and messages for web pages and CRM programs, each browser one\n"
      "application of the server. Settings come from [Gateway] of the settings file; the options override them.");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption settingsFile("settings", "The settings file (default: vorngate.ini in the settings folder).",
                                        "FILE", "vorngate.ini");
  const QCommandLineOption listen("listen", "The address to listen on (Listen; default 127.0.0.1).", "ADDRESS");
  const QCommandLineOption port("port", "The port to listen on (Port; default 2081).", "PORT");
  const QCommandLineOption server("server", "The server's address (Server; default 127.0.0.1).", "HOST");
  const QCommandLineOption serverPort("server-port", "The server's port (ServerPort; default 2000).", "PORT");
  const QCommandLineOption web("web", "The folder of the pages to serve (Web).", "FOLDER");
  parser.addOptions({settingsFile, listen, port, server, serverPort, web});
  // parse() only reports an error, where process() would print it and exit with a code of its own.
  // In return, help and version must be handled here; showHelp and showVersion end the program
  // themselves.
  if (!parser.parse(QCoreApplication::arguments())) return UsageError(parser.errorText().toStdString());
  if (parser.isSet("help")) parser.showHelp(0);
  if (parser.isSet("version")) parser.showVersion();
  // The parser offers --help-all beside --help but shows it only from
  // process(), which has nothing left to do but that once the others passed.
  if (parser.isSet("help-all")) parser.process(QCoreApplication::arguments());
  if (!parser.positionalArguments().isEmpty())
    return UsageError("unexpected argument '" + parser.positionalArguments().first().toStdString() + "'");

  std::vector<std::string> problems;
  // The file is read before the options are applied, so that the options win. A bad value in the
  // file is only a warning, and the start goes on with the default.
  gateway::GatewaySettings s = gateway::ReadGatewaySettings(parser.value(settingsFile).toStdString(), problems);
  for (const std::string& p : problems) platform::LogWarning(parser.value(settingsFile).toStdString() + ": " + p);
  auto portOption = [&](const QCommandLineOption& option, int& out) {
    // An option not given leaves the value from the file. One that is given must be a whole number
    // in range: "80x" and 0 end the program, unlike a bad port in the file.
    if (!parser.isSet(option)) return true;
    bool ok = false;
    const int v = parser.value(option).toInt(&ok);
    if (!ok || v < 1 || v > 65535) return false;
    out = v;
    return true;
  };
  if (!portOption(port, s.port)) return UsageError("--port takes a port from 1 to 65535");
  if (!portOption(serverPort, s.serverPort)) return UsageError("--server-port takes a port from 1 to 65535");
  if (parser.isSet(listen)) s.listen = parser.value(listen).toStdString();
  if (parser.isSet(server)) s.server = parser.value(server).toStdString();
  if (parser.isSet(web)) s.web = parser.value(web).toStdString();
  // Installed, the pages lie beside the programs' folder (share/vorn/web),
  // wherever the installation put both.
  if (s.web.empty()) s.web = (QCoreApplication::applicationDirPath() + "/../share/vorn/web").toStdString();

  const QHostAddress address(QString::fromStdString(s.listen));
  const bool loopback = address.isLoopback();
  if (const std::string problem = gateway::ListeningProblem(s, loopback); !problem.empty()) {
    platform::LogError(problem);
    return kExitUsage;
  }

  platform::QtEventLoop loop;
  gateway::GatewayServer gateway(s, loopback);
  std::string why;
  if (!gateway.Listen(why)) {
    platform::LogError(why);
    return kExitCannotListen;
  }
  auto status = [&gateway] {
    platform::NotifyServiceManager("STATUS=" + std::to_string(gateway.browsers()) + " browsers");
  };
  // Set after Listen, yet no change is missed: connections are only taken up once exec() runs the
  // loop.
  gateway.changed = status;
  platform::LogNotice(std::string("listening on ") + (s.tls() ? "wss://" : "ws://") + s.listen + ":" +
                      std::to_string(s.port) + " for the server at " + s.server + ":" + std::to_string(s.serverPort) +
                      "; pages from " + s.web);
  // Sent only when the port is open, so a service manager that waits for it does not count the
  // gateway as started too early.
  platform::NotifyServiceManager("READY=1");
  // Called once by hand, since changed fires only when a browser comes or goes; the first line
  // reads "0 browsers".
  status();

  bool stopping = false;
  // Declared after gateway and therefore destroyed before it, as the handler holds a reference to
  // it.
  platform::SignalBridge signalBridge(loop, [&](int) {
    // A second signal within the 200 ms before the exit does nothing; without the flag it would
    // run Stop again and start another timer.
    if (stopping) return;
    stopping = true;
    platform::NotifyServiceManager("STOPPING=1");
    platform::LogNotice("stopping");
    gateway.Stop();
    // The close frames go out first.
    QTimer::singleShot(200, &app, [] { QCoreApplication::exit(0); });
  });
  return QCoreApplication::exec();
}
