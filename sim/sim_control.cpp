#include "sim/sim_control.h"

#include <array>
#include <cstdint>

namespace vorn::sim {

namespace {

// Returned as it stands, so it carries its own "ok", and the joined literals must contain no line
// break, or help would answer with more than one line.
constexpr const char* kHelp =
    "ok commands: status | silent on|off | reject N | noack on|off | ack-delay MS | corrupt-fcs [N] | overlong [LEN] | "
    "stall MS [AFTER] | send HEX | send-as HDR HEX | raw HEX | report | own N | keepalive MS|off | "
    "probe-report on|off | clear | mark TEXT | help | quit | call-in LINE PARTY [NUMBER] | answer EXT | pickup EXT PARTY | "
    "hold EXT | park EXT | retrieve EXT [LINE] | hangup EXT | call EXT PARTY | call-out EXT NUMBER | transfer EXT PARTY | "
    "drop LINE | keys EXT HEX | clock [set DATE TIME | offset SECONDS | send | auto on|off] | tables [hold|release] | state [all] | resync | "
    "seq-skip [N] | uninit EXT | lockout EXT | play FILE | scenario [stop]";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// First word of `s`; `s` keeps the rest, trimmed.
std::string_view NextWord(std::string_view& s) {
  // An empty word means that nothing was left. From "  hold 12 " the word is "hold" and `s`
  // becomes "12". Both are views into the caller's text, so they last only as long as that text
  // does.
  s = Trim(s);
  std::size_t i = 0;
  while (i < s.size() && !IsSpace(s[i])) ++i;
  const std::string_view word = s.substr(0, i);
  s = Trim(s.substr(i));
  return word;
}

// Decimal, or hex after "0x"; at most `max`.
bool ParseNumber(std::string_view s, std::uint32_t max, std::uint32_t& out) {
  int base = 10;
  // A bare "0x" is too short for this test, stays decimal and fails at the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // The ten-character limit applies after the prefix is gone and counts leading zeros too. On
  // every failure `out` keeps its old value, so a caller's default survives.
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t v = 0;
  for (const char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    // Checking after each digit keeps `v` at or below a 32-bit `max` before the next step, so the
    // 64-bit product cannot overflow. "0x1F" gives 1, then 1 * 16 + 15 = 31.
    if (v > max) return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Exact and case-sensitive. Callers pass all that is left of the line, so "on now" is refused
// rather than read as "on".
bool ParseOnOff(std::string_view s, bool& on) {
  if (s == "on") return on = true, true;
  if (s == "off") return on = false, true;
  return false;
}

std::string Ok(std::string_view what, std::string_view arg = {}) {
  std::string r = "ok ";
  r += what;
  if (!arg.empty()) {
    r += ' ';
    r += arg;
  }
  return r;
}

std::string Usage(const char* usage) { return std::string("error usage: ") + usage; }

}  // namespace

std::string SimControl::Execute(std::string_view line, Tick now) {
  std::string_view rest = Trim(line);
  if (rest.empty() || rest.front() == '#') return {};
  const std::string_view cmd = NextWord(rest);
  bool on = false;
  std::uint32_t n = 0;

  if (cmd == "status") return "ok " + StatusJson();
  if (cmd == "help") return kHelp;
  if (cmd == "quit") {
    quit_ = true;
    return "ok quit";
  }
  if (cmd == "silent") {
    if (!ParseOnOff(rest, on)) return Usage("silent on|off");
    link_.SetSilent(on, now);
    return Ok("silent", rest);
  }
  if (cmd == "noack") {
    if (!ParseOnOff(rest, on)) return Usage("noack on|off");
    link_.SetNoAck(on, now);
    return Ok("noack", rest);
  }
  if (cmd == "probe-report") {
    if (!ParseOnOff(rest, on)) return Usage("probe-report on|off");
    pbx_.SetReportOnProbe(on);
    return Ok("probe-report", rest);
  }
  if (cmd == "ack-delay") {
    if (!ParseNumber(rest, 60000, n)) return Usage("ack-delay MS");
    link_.SetAckDelay(static_cast<Tick>(n), now);
    return Ok("ack-delay", std::to_string(n));
  }
  if (cmd == "reject") {
    if (!ParseNumber(rest, 1000000, n)) return Usage("reject N");
    link_.RejectNext(n, now);
    return Ok("reject", std::to_string(n));
  }
  if (cmd == "corrupt-fcs") {
    n = 1;
    if (!rest.empty() && !ParseNumber(rest, 1000000, n)) return Usage("corrupt-fcs [N]");
    link_.CorruptNextFcs(n, now);
    return Ok("corrupt-fcs", std::to_string(n));
  }
  if (cmd == "overlong") {
    n = SimLink::kMaxPayload + 1;
    if (!rest.empty() && !ParseNumber(rest, 0xFFFF, n)) return Usage("overlong [LEN], LEN 1506..65535");
    if (!link_.SendOverlong(n, now)) return Usage("overlong [LEN], LEN 1506..65535");
    return Ok("overlong", std::to_string(n));
  }
  if (cmd == "stall") {
    std::uint32_t after = 0;
    const std::string_view ms = NextWord(rest);
    if (!ParseNumber(ms, 600000, n) || n == 0 || (!rest.empty() && !ParseNumber(rest, 0xFFFF, after)))
      return Usage("stall MS [AFTER], MS 1..600000");
    link_.StallNext(n, after, now);
    return Ok("stall", std::to_string(n) + " " + std::to_string(after));
  }
  if (cmd == "send" || cmd == "send-as" || cmd == "raw") {
    std::uint32_t header = link_.HeaderByte();
    if (cmd == "send-as" && !ParseNumber(NextWord(rest), 255, header)) return Usage("send-as HDR HEX");
    std::array<std::uint8_t, SimLink::kMaxPayload> bytes;
    std::size_t size = 0;
    if (!ParseHex(rest, bytes.data(), bytes.size(), size) || size == 0)
      return Usage(cmd == "raw" ? "raw HEX (1 to 1505 bytes)" : cmd == "send" ? "send HEX (1 to 1505 bytes)" : "send-as HDR HEX");
    if (cmd == "raw") {
      if (!link_.SendRaw(bytes.data(), size, now)) return "error line busy (silent or a frame half sent)";
      return Ok("raw", std::to_string(size));
    }
    if (!link_.QueueAs(static_cast<std::uint8_t>(header), bytes.data(), size, now)) return "error queue full";
    return Ok(cmd, std::to_string(size));
  }
  if (cmd == "report") {
    if (!pbx_.ReportIn(now)) return "error queue full";
    return "ok report";
  }
  if (cmd == "own") {
    if (!ParseNumber(rest, 255, n)) return Usage("own N, N 0..255");
    pbx_.SetOwnExtension(static_cast<std::uint8_t>(n), now);
    return Ok("own", std::to_string(n));
  }
  if (cmd == "keepalive") {
    if (rest == "off") {
      link_.SetKeepalive(0, now);
      return "ok keepalive off";
    }
    if (!ParseNumber(rest, 600000, n) || n == 0) return Usage("keepalive MS|off");
    link_.SetKeepalive(n, now);
    return Ok("keepalive", std::to_string(n));
  }
  if (cmd == "clear") {
    link_.ClearFaults(now);
    return "ok clear";
  }
  if (cmd == "mark") {
    link_.Note(JsonLine(now, "ctl", "mark").Str("text", rest));
    return "ok mark";
  }
  if (cmd == "play") {
    if (rest.empty()) return Usage("play FILE");
    return Play(std::string(rest), now);
  }
  if (cmd == "scenario") {
    if (rest == "stop") {
      scenario_.Stop();
      scenarioWasActive_ = false;
      link_.Note(JsonLine(now, "ctl", "scenario-stop"));
      return "ok scenario stopped";
    }
    if (!rest.empty()) return Usage("scenario [stop]");
    if (!scenario_.Active()) return "ok scenario none";
    return "ok scenario " + scenario_.Name() + " step " + std::to_string(scenario_.Position()) + "/" +
           std::to_string(scenario_.Steps()) + " round " + std::to_string(scenario_.Rounds() + 1);
  }
  if (model_) {
    std::string reply = ExecuteModel(cmd, rest, now);
    if (!reply.empty()) return reply;
  }
  return "error unknown command '" + std::string(cmd.substr(0, 40)) + "' (try help)";
}

std::string SimControl::Play(const std::string& path, Tick now) {
  // The reader is set by the program. Without one, play is refused, whether it was typed or called
  // directly.
  if (!readFile_) return "error no files here";
  std::string text, error;
  if (!readFile_(path, text, error)) return "error " + error;
  // Start follows only a successful Load. The reason given by the loader is put behind the path,
  // so the reply names the file at fault.
  if (!scenario_.Load(path, text, error)) return "error " + path + " " + error;
  scenario_.Start(now);
  link_.Note(JsonLine(now, "ctl", "play").Str("file", path).Num("steps", static_cast<long long>(scenario_.Steps())));
  return "ok play " + std::to_string(scenario_.Steps()) + " steps";
}

void SimControl::Poll(Tick now) {
  // The scenario gets two callbacks: one runs a command and returns its reply, the other records
  // line, command and reply together. Without a model it is told that no server has been seen, and
  // `now` merely fills the time argument.
  scenario_.Poll(
      now, model_ && model_->ServerSeen(), model_ ? model_->ServerSeenAt() : now, [&](std::string_view command) { return Execute(command, now); },
      [&](std::size_t line, std::string_view command, std::string_view reply) {
        link_.Note(JsonLine(now, "ctl", "scenario").Num("line", static_cast<long long>(line)).Str("cmd", command).Str("reply", reply));
      });
  // The flag holds the state found at the end of the previous Poll. The end record is written on
  // the change from active to inactive, so later polls do not repeat it.
  if (!scenario_.Active() && scenarioWasActive_) link_.Note(JsonLine(now, "ctl", "scenario-end"));
  scenarioWasActive_ = scenario_.Active();
}

std::string SimControl::ExecuteModel(std::string_view cmd, std::string_view rest, Tick now) {
  SimModel& m = *model_;
  // Copied before parsing, because NextWord eats `rest` word by word while the reply must repeat
  // all the arguments. "call 12 13" answers "ok call 12 13".
  const std::string args(rest);
  // The model's actions return an empty string for success and a reason otherwise. This turns
  // either into the reply line.
  const auto done = [&](const std::string& error) { return error.empty() ? Ok(cmd, args) : "error " + error; };
  // The two flags widen what is accepted: neither set for a plain EXT, the first for gN as well,
  // both for att too. The calls below that pass true and false take EXT or gN but not att.
  const auto ext = [&](std::string_view w, std::uint8_t& out) { return m.ParseParty(w, false, false, out); };
  const auto party = [&](std::string_view w, std::uint8_t& out) { return m.ParseParty(w, true, true, out); };
  std::uint8_t a = 0, b = 0;
  std::uint32_t n = 0;

  if (cmd == "call-in") {
    const std::string_view line = NextWord(rest);
    const std::string_view who = NextWord(rest);
    const std::string_view number = NextWord(rest);
    // `who` and `number` are single words, and anything behind them is an error. NUMBER may be
    // missing and is then passed on empty.
    if (!ParseNumber(line, 62, n) || n == 0 || !party(who, a) || !rest.empty()) return Usage("call-in LINE EXT|gN|att [NUMBER]");
    return done(m.CallIn(static_cast<int>(n), a, number, now));
  }
  if (cmd == "answer" || cmd == "hold" || cmd == "park" || cmd == "hangup" || cmd == "uninit" || cmd == "lockout") {
    // The c_str() of the temporary string is good here because the temporary lives until the end
    // of the full expression, and Usage has copied the text by then.
    if (!ext(rest, a)) return Usage((std::string(cmd) + " EXT").c_str());
    if (cmd == "answer") return done(m.Answer(a, now));
    if (cmd == "hold") return done(m.Hold(a, now));
    if (cmd == "park") return done(m.Park(a, now));
    if (cmd == "hangup") return done(m.Hangup(a, now));
    if (cmd == "lockout") return done(m.LockOut(a, now));
    // Uninitialize reports no failure, so an empty error is passed to get the normal "ok" reply.
    m.Uninitialize(a, now);
    return done({});
  }
  if (cmd == "pickup" || cmd == "call" || cmd == "transfer") {
    const std::string_view who = NextWord(rest);
    const std::string_view whom = NextWord(rest);
    if (!ext(who, a) || !m.ParseParty(whom, true, false, b) || !rest.empty()) return Usage((std::string(cmd) + " EXT EXT|gN").c_str());
    if (cmd == "pickup") return done(m.Pickup(a, b, now));
    if (cmd == "call") return done(m.Call(a, b, now));
    return done(m.Transfer(a, b, now));
  }
  if (cmd == "retrieve") {
    const std::string_view who = NextWord(rest);
    // Without LINE, `n` stays 0 and goes to the model as "no line named". A typed 0 is refused, so
    // the two cannot be confused.
    if (!ext(who, a) || (!rest.empty() && (!ParseNumber(rest, 62, n) || n == 0))) return Usage("retrieve EXT [LINE]");
    return done(m.Retrieve(a, static_cast<int>(n), now));
  }
  if (cmd == "call-out") {
    const std::string_view who = NextWord(rest);
    if (!ext(who, a) || rest.empty()) return Usage("call-out EXT NUMBER");
    // The number is the whole remaining text, so unlike in call-in it may contain blanks.
    return done(m.CallOut(a, rest, now));
  }
  if (cmd == "drop") {
    if (!ParseNumber(rest, 62, n) || n == 0) return Usage("drop LINE");
    return done(m.Drop(static_cast<int>(n), now));
  }
  if (cmd == "keys") {
    const std::string_view who = NextWord(rest);
    std::array<std::uint8_t, 64> keys;
    std::size_t size = 0;
    if (!ext(who, a) || !ParseHex(rest, keys.data(), keys.size(), size) || size == 0) return Usage("keys EXT HEX (1 to 64 keys)");
    m.PressKeys(a, keys.data(), size, now);
    return done({});
  }
  if (cmd == "clock") {
    const std::string_view sub = NextWord(rest);
    if (sub.empty()) {
      const std::string text = FormatCivil(m.ClockNow(now));
      // The model keeps the offset in milliseconds while the command and this reply use seconds.
      // An offset of 90000 is shown as 90.
      return "ok clock " + text + " offset " + std::to_string(m.ClockOffset() / 1000) + " auto " + (m.ClockAuto() ? "on" : "off");
    }
    if (sub == "send" && rest.empty()) {
      m.SendClock(now);
      return "ok clock sent";
    }
    if (sub == "auto") {
      bool on = false;
      if (!ParseOnOff(rest, on)) return Usage("clock auto on|off");
      m.SetClockAuto(on);
      return Ok("clock auto", rest);
    }
    if (sub == "offset") {
      // ParseNumber knows no sign, so the minus is taken off first. A lone "-" leaves no digits
      // and is refused.
      const bool negative = !rest.empty() && rest.front() == '-';
      const std::string_view digits = negative ? rest.substr(1) : rest;
      if (!ParseNumber(digits, 100u * 366 * 86400, n)) return Usage("clock offset SECONDS (may be negative)");
      // The long long factor comes first so that the product is 64 bits wide. The largest offset,
      // 3162240000 seconds, fits in `n`, but times 1000 it would not. "-90" gives -90000.
      m.SetClockOffset((negative ? -1LL : 1LL) * n * 1000, now);
      return Ok("clock offset", rest);
    }
    if (sub == "set") {
      // Copied into strings because ParseCivil takes C strings, and a view into the line has no
      // terminating zero of its own.
      const std::string date(NextWord(rest));
      const std::string time(NextWord(rest));
      CivilTime t;
      if (!rest.empty() || !ParseCivil(date.c_str(), time.c_str(), t)) return Usage("clock set YYYY-MM-DD HH:MM[:SS] (2000-2099)");
      m.SetClock(t, "control", now);
      // The new time is set first, so the message sent to the server already follows it.
      m.SendClock(now);
      return "ok clock " + FormatCivil(t);
    }
    return Usage("clock [set DATE TIME | offset SECONDS | send | auto on|off]");
  }
  if (cmd == "tables") {
    if (rest == "hold") {
      m.HoldTables(true);
      return "ok tables hold";
    }
    if (rest == "release") {
      // The hold is lifted before the tables are sent, and the state follows the tables.
      m.HoldTables(false);
      m.SendTables(now);
      m.SendState("control", now);
      return "ok tables release";
    }
    if (!rest.empty()) return Usage("tables [hold|release]");
    m.SendTables(now);
    return "ok tables";
  }
  if (cmd == "state") {
    if (!rest.empty() && rest != "all") return Usage("state [all]");
    return "ok " + m.StateJson(rest == "all", now);
  }
  if (cmd == "resync") {
    if (!rest.empty()) return Usage("resync");
    m.SendState("control", now);
    return "ok resync";
  }
  if (cmd == "seq-skip") {
    n = 1;
    if (!rest.empty() && (!ParseNumber(rest, 255, n) || n == 0)) return Usage("seq-skip [N], N 1..255");
    m.SkipSequence(n, now);
    return Ok("seq-skip", std::to_string(n));
  }
  // No command matched; Execute turns this into its "unknown command" reply.
  return {};
}

std::string SimControl::StatusJson() const {
  const SimLinkStats& s = link_.Stats();
  JsonLine j;
  j.Num("rxFrames", s.rxFrames)
      .Num("rxRejected", s.rxRejected)
      .Num("rxBadFcs", s.rxBadFcs)
      .Num("rxBadLength", s.rxBadLength)
      .Num("rxTimeouts", s.rxTimeouts)
      .Num("rxGarbage", s.rxGarbage)
      .Num("rxDiscarded", s.rxDiscarded)
      .Num("acksSent", s.acksSent)
      .Num("naksSent", s.naksSent)
      .Num("acksReceived", s.acksReceived)
      .Num("naksReceived", s.naksReceived)
      .Num("strayAcks", s.strayAcks)
      .Num("txFrames", s.txFrames)
      .Num("txRetries", s.txRetries)
      .Num("txAcked", s.txAcked)
      .Num("txGivenUp", s.txGivenUp)
      .Num("txQueueFull", s.txQueueFull)
      .Num("keepalives", s.keepalives)
      .Num("overlongs", s.overlongs)
      .Num("queued", static_cast<long long>(link_.Queued()))
      .Bool("inFlight", link_.InFlight())
      .Bool("silent", link_.Silent())
      .Bool("noack", link_.NoAck())
      .Num("ackDelayMs", link_.AckDelay())
      .Num("reject", link_.RejectPending())
      .Num("corruptFcs", link_.CorruptPending())
      .Bool("overlongPending", link_.OverlongPending())
      .Str("stall", link_.StallActive() ? "active" : link_.StallArmed() ? "armed" : "none")
      .Num("own", pbx_.OwnExtension())
      .Num("mode", pbx_.Mode())
      .Num("reportIns", pbx_.ReportIns())
      .Num("modeRepeats", pbx_.ModeRepeats())
      .Bool("probeReport", pbx_.ReportOnProbe())
      .Num("keepaliveMs", link_.KeepaliveMs())
      .Str("scenario", scenario_.Active() ? scenario_.Name() : std::string());
  // Runs last, so the program's own fields come after the fixed ones in the same object.
  if (statusExtra_) statusExtra_(j);
  return j.Text();
}

}  // namespace vorn::sim
