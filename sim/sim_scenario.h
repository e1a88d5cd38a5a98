#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/traffic_record.h"

namespace vorn::sim {

// A scenario: control commands on a time line, for tests and the demo.
//
//   # a comment (a line whose first character, after blanks, is '#')
//   at 1.5 call-in 5 20 0800123   the command 1.5 s after the start of the segment
//   wait 2                        the commands below come 2 s later
//   answer 20                     at the time reached so far
//   wait server                   until the server has set a mode; a new segment starts there
//   loop                          start again from the top, as a new segment
//
// Times are seconds with up to three decimals. A segment starts with the
// scenario and after every "wait server" or "loop"; "at" counts from the
// start of its segment and may not go back in time.
class SimScenario {
 public:
  using Runner = std::function<std::string(std::string_view command)>;
  using Reporter = std::function<void(std::size_t line, std::string_view command, std::string_view reply)>;
  static constexpr long kMaxSeconds = 86400;
  static constexpr Tick kMinLoopMs = 100;

  // Replaces the scenario with `text`; false with "line N: ..." in `error`
  // (the scenario held before stays as it was).
  bool Load(std::string_view name, std::string_view text, std::string& error);
  void Start(Tick now);
  void Stop() { active_ = false; }

  // Runs every step that is due. `serverSeen`: the server has set a mode,
  // first at `seenAt`.
  void Poll(Tick now, bool serverSeen, Tick seenAt, const Runner& run, const Reporter& report);
  // Milliseconds until a step is due (at most 1000).
  Tick NextDeadline(Tick now) const;

  bool Active() const { return active_; }
  const std::string& Name() const { return name_; }
  std::size_t Position() const { return next_; }
  std::size_t Steps() const { return steps_.size(); }
  std::size_t Rounds() const { return rounds_; }

 private:
  enum class Kind { kCommand, kWaitServer, kLoop };
  struct Step {
    Kind kind = Kind::kCommand;
    Tick at = 0;  // ms after the start of its segment
    std::size_t line = 0;
    std::string command;
  };

  std::string name_;
  std::vector<Step> steps_;
  bool active_ = false;
  std::size_t next_ = 0;
  Tick base_ = 0;
  std::size_t rounds_ = 0;
};

}  // namespace vorn::sim
