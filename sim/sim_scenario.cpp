/*
 * Parses a text script of timed commands and plays it as time passes. Load turns the text into
 * steps whose times count from a base: the start, the last server wait or the last loop. Start
 * sets that base, and Poll, called repeatedly, runs whatever has come due through the caller's run
 * and report callbacks. NextDeadline tells the caller how many milliseconds it may wait before the
 * next Poll.
 */
#include "sim/sim_scenario.h"

#include <cstdio>

namespace vorn::sim {

namespace {

// Carriage return counts as blank, so scripts with CRLF line ends parse alike.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts the first word off s and leaves the trimmed rest in it; both are views into the caller's
// text.
std::string_view Word(std::string_view& s) {
  s = Trim(s);
  std::size_t i = 0;
  while (i < s.size() && !IsBlank(s[i])) ++i;
  const std::string_view w = s.substr(0, i);
  s = Trim(s.substr(i));
  return w;
}

// Seconds with up to three decimals, to milliseconds.
bool Seconds(std::string_view s, Tick& ms) {
  long whole = 0, frac = 0;
  int fracDigits = 0;
  bool dot = false, any = false;
  for (const char c : s) {
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    any = true;
    if (dot) {
      if (++fracDigits > 3) return false;
      frac = frac * 10 + (c - '0');
    } else {
      whole = whole * 10 + (c - '0');
      // Tested at each digit, so a long row of digits is refused before whole can overflow.
      if (whole > SimScenario::kMaxSeconds) return false;
    }
  }
  // Refuses "" and "."; ".5" and "5." are accepted. The fraction is then padded to three digits:
  // "1.5" has frac 5, which becomes 500 and gives 1500 ms.
  if (!any) return false;
  while (fracDigits++ < 3) frac *= 10;
  ms = static_cast<Tick>(whole * 1000 + frac);
  return true;
}

}  // namespace

bool SimScenario::Load(std::string_view name, std::string_view text, std::string& error) {
  // Built aside, so a script with an error leaves the loaded one untouched and running.
  std::vector<Step> steps;
  Tick cursor = 0;
  std::size_t lineNo = 0;
  bool looped = false;
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto fail = [&](const char* what) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "line %zu: %s", lineNo, what);
      error = buf;
      return false;
    };
    if (looped) return fail("nothing may follow loop");
    std::string_view rest = line;
    const std::string_view first = Word(rest);
    Step step;
    step.line = lineNo;
    if (first == "wait") {
      if (rest == "server") {
        step.kind = Kind::kWaitServer;
        step.at = cursor;
        steps.push_back(step);
        // Later times count from the server's arrival: "at 1" after this means one second after
        // it.
        cursor = 0;
        continue;
      }
      Tick ms = 0;
      if (!Seconds(rest, ms) || static_cast<long>(cursor) + ms > kMaxSeconds * 1000L) return fail("wait SECONDS or wait server");
      cursor += ms;
      continue;
    }
    if (first == "loop") {
      if (!rest.empty()) return fail("loop takes nothing");
      // Without this, Poll could go round forever at one instant.
      if (cursor < kMinLoopMs) return fail("a loop must take some time: wait before it");
      step.kind = Kind::kLoop;
      step.at = cursor;
      steps.push_back(step);
      looped = true;
      continue;
    }
    if (first == "at") {
      Tick ms = 0;
      if (!Seconds(Word(rest), ms)) return fail("at SECONDS COMMAND");
      if (ms < cursor) return fail("at goes back in time");
      if (rest.empty()) return fail("at SECONDS COMMAND");
      cursor = ms;
    } else {
      // Without "at" the first word belongs to the command, so it is put back.
      rest = line;
    }
    // Word eats what it reads, so it works on a copy.
    std::string_view probe = rest;
    if (Word(probe) == "play") return fail("a scenario cannot play another");
    step.at = cursor;
    step.command = std::string(rest);
    steps.push_back(step);
  }
  name_ = std::string(name);
  steps_ = std::move(steps);
  active_ = false;
  next_ = 0;
  rounds_ = 0;
  return true;
}

void SimScenario::Start(Tick now) {
  active_ = true;
  next_ = 0;
  base_ = now;
  rounds_ = 0;
}

void SimScenario::Poll(Tick now, bool serverSeen, Tick seenAt, const Runner& run, const Reporter& report) {
  // Ends: every round moves the base on by at least kMinLoopMs.
  while (active_ && next_ < steps_.size()) {
    const Step& s = steps_[next_];
    const Tick due = base_ + s.at;
    // The signed difference keeps the order right when the tick counter wraps.
    if (static_cast<std::int32_t>(now - due) < 0) return;
    if (s.kind == Kind::kWaitServer) {
      if (!serverSeen) return;
      // From the server's arrival, or on time if it came earlier.
      base_ = static_cast<std::int32_t>(seenAt - due) > 0 ? seenAt : due;
      ++next_;
    } else if (s.kind == Kind::kLoop) {
      // Taken from the due time, not from now, so late polls do not make the rounds drift.
      base_ = due;
      next_ = 0;
      ++rounds_;
    } else {
      // Advanced and copied before run, so that a command which loads or starts a scenario on this
      // object neither leaves s dangling nor has its first step skipped.
      ++next_;
      const std::size_t line = s.line;
      const std::string command = s.command;
      const std::string reply = run(command);
      report(line, command, reply);
    }
  }
  if (next_ >= steps_.size()) active_ = false;
}

Tick SimScenario::NextDeadline(Tick now) const {
  if (!active_ || next_ >= steps_.size()) return 1000;
  const Step& s = steps_[next_];
  // The server's arrival has no known time, so the caller just looks again every second.
  if (s.kind == Kind::kWaitServer && static_cast<std::int32_t>(now - (base_ + s.at)) >= 0) return 1000;
  // With base_ 1000, a step at 2500 and now 3200, 300 ms remain.
  const std::int32_t d = static_cast<std::int32_t>(base_ + s.at - now);
  if (d <= 0) return 0;
  return d > 1000 ? 1000 : static_cast<Tick>(d);
}

}  // namespace vorn::sim
