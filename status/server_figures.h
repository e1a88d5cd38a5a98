#pragma once
#include <string>

namespace vorn {

class AppLink;
class AttendanceQueue;
class PbxLink;

// The few figures that say how the server stands, read in one place: the
// service manager's STATUS= line, the gauges of the metrics and the status
// page all show these, so they cannot disagree.
struct ServerFigures {
  std::string listenerTrouble;  // why applications cannot connect; empty while listening
  bool serialOpen = false;
  bool linkUp = false;  // the port open and the link not found down
  int mode = 0;
  int connections = 0;
  int loggedOn = 0;
  int callsQueued = 0;
};

ServerFigures ReadFigures(const PbxLink& pbx, AppLink& app, const AttendanceQueue& queue);

// "PBX link up, mode 2, 1 application logged on, 0 calls queued", led by
// the listener's trouble when there is one.
std::string FiguresText(const ServerFigures& figures);

// "up", "lost" or "no serial port".
const char* LinkStateName(const ServerFigures& figures);

}  // namespace vorn
