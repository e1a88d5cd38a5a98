/*
 * Gathers the server's key figures into one plain struct and words them as a line of text.
 * ReadFigures takes the snapshot; the two text functions work from it alone and touch no live
 * object.
 */
#include "status/server_figures.h"

#include "appcmd/attendance_queue.h"
#include "applink/app_link.h"
#include "pbx/pbx_link.h"

namespace vorn {

namespace {
std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

ServerFigures ReadFigures(const PbxLink& pbx, AppLink& app, const AttendanceQueue& queue) {
  ServerFigures f;
  f.listenerTrouble = app.listenerTrouble();
  f.serialOpen = pbx.serial.IsOpen();
  // An open port is required too, so linkUp is never true without serialOpen.
  f.linkUp = f.serialOpen && pbx.IsLinkUp();
  f.mode = pbx.init.initMode;
  f.connections = app.connectionCount();
  // Uses the count stored just above, so loggedOn cannot exceed connections.
  for (int i = 0; i < f.connections; ++i) f.loggedOn += app.connection(i).loggedIn() ? 1 : 0;
  f.callsQueued = queue.count();
  return f;
}

const char* LinkStateName(const ServerFigures& f) {
  if (!f.serialOpen) return "no serial port";
  return f.linkUp ? "up" : "lost";
}

std::string FiguresText(const ServerFigures& f) {
  // Trouble comes first, followed by "; ", and the usual text still follows it.
  std::string text = f.listenerTrouble.empty() ? std::string() : f.listenerTrouble + "; ";
  text += f.serialOpen ? std::string("PBX link ") + LinkStateName(f) : std::string("no serial port open");
  text += ", mode " + std::to_string(f.mode);
  text += ", " + Counted(f.loggedOn, "application", "applications") + " logged on";
  text += ", " + Counted(f.callsQueued, "call", "calls") + " queued";
  return text;
}

}  // namespace vorn
