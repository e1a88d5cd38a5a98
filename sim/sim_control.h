#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "sim/sim_pbx.h"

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
class SimControl {
 public:
  using StatusExtra = std::function<void(JsonLine&)>;

  explicit SimControl(SimPbx& pbx) : pbx_(pbx), link_(pbx.Link()) {}

  std::string Execute(std::string_view line, Tick now);
  bool QuitRequested() const { return quit_; }

  // Fields that the program adds to the status reply (its port, its peer).
  void SetStatusExtra(StatusExtra extra) { statusExtra_ = std::move(extra); }
  std::string StatusJson() const;

 private:
  SimPbx& pbx_;
  SimLink& link_;
  StatusExtra statusExtra_;
  bool quit_ = false;
};

}  // namespace vorn::sim
