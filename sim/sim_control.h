#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "sim/sim_model.h"
#include "sim/sim_pbx.h"
#include "sim/sim_scenario.h"

namespace vorn::sim {

// The simulator's line commands (standard input and the control socket of
// the program, and tests). Each command gets exactly one reply line,
// beginning with "ok" or "error"; blank lines and lines starting with '#'
// are no commands and get none.
//
//   status                    ok {JSON counters and state}
//   silent on|off             unplugged: send nothing, acknowledge nothing, discard input
//   reject N                  answer the next N good frames with 0xFE (0 cancels)
//   noack on|off              send no acknowledgement bytes at all
//   corrupt-fcs [N]           wrong FCS on the next N transmissions (default 1)
//   overlong [LEN]            announce a LEN-byte frame (default 1506, 1506..65535)
//   stall MS [AFTER]          next frame: AFTER bytes (default half), pause MS, rest
//   send HEX                  queue one message: type byte and data, in hex
//   send-as HDR HEX           the same under another header byte
//   raw HEX                   put bytes on the line as they are, between frames
//   report                    send message type 18 (report in) now
//   own N                     own-extension party code, the header byte of all frames
//   keepalive MS|off          idle frame period
//   probe-report on|off       report in when the server probes the link
//   clear                     every fault off
//   mark TEXT                 write TEXT into the traffic record
//   help                      list the commands
//   quit                      end the program
//
// With a PBX model (EXT: index 0-95 or four-digit number; PARTY: EXT, gN or att):
//   call-in LINE PARTY [NUMBER]   an outside call on LINE rings PARTY
//   answer EXT | hold EXT | park EXT | hangup EXT
//   pickup EXT PARTY          EXT takes the call ringing at PARTY
//   retrieve EXT [LINE]       EXT takes back a held or parked call
//   call EXT PARTY            an internal call
//   call-out EXT NUMBER       an outgoing outside call
//   transfer EXT PARTY        EXT hands its call on
//   drop LINE                 the far end of LINE hangs up
//   keys EXT HEX              keys pressed on EXT's terminal
//   clock [set DATE TIME | offset SECONDS | send | auto on|off]
//   tables | state [all] | resync | seq-skip [N] | uninit EXT
//   play FILE | scenario [stop]
class SimControl {
 public:
  using StatusExtra = std::function<void(JsonLine&)>;
  // Reads a whole file (scenarios); false with a reason in `error`.
  using FileReader = std::function<bool(const std::string& path, std::string& text, std::string& error)>;

  explicit SimControl(SimPbx& pbx, SimModel* model = nullptr) : pbx_(pbx), link_(pbx.Link()), model_(model) {}

  std::string Execute(std::string_view line, Tick now);
  bool QuitRequested() const { return quit_; }

  void SetFileReader(FileReader reader) { readFile_ = std::move(reader); }
  // Loads and starts a scenario file; the reply as for "play".
  std::string Play(const std::string& path, Tick now);
  // Runs the scenario steps that are due.
  void Poll(Tick now);
  Tick NextDeadline(Tick now) const { return scenario_.NextDeadline(now); }
  const SimScenario& Scenario() const { return scenario_; }

  // Fields that the program adds to the status reply (its port, its peer).
  void SetStatusExtra(StatusExtra extra) { statusExtra_ = std::move(extra); }
  std::string StatusJson() const;

 private:
  std::string ExecuteModel(std::string_view cmd, std::string_view rest, Tick now);

  SimPbx& pbx_;
  SimLink& link_;
  SimModel* model_;
  SimScenario scenario_;
  FileReader readFile_;
  StatusExtra statusExtra_;
  bool quit_ = false;
  bool scenarioWasActive_ = false;
};

}  // namespace vorn::sim
