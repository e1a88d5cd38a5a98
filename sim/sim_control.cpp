#include "sim/sim_control.h"

#include <array>
#include <cstdint>

namespace vorn::sim {

namespace {

constexpr const char* kHelp =
    "ok commands: status | silent on|off | reject N | noack on|off | corrupt-fcs [N] | overlong [LEN] | "
    "stall MS [AFTER] | send HEX | send-as HDR HEX | raw HEX | report | own N | keepalive MS|off | "
    "probe-report on|off | clear | mark TEXT | help | quit";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// First word of `s`; `s` keeps the rest, trimmed.
std::string_view NextWord(std::string_view& s) {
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
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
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
    if (v > max) return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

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
    if (cmd == "send-as" && !ParseNumber(NextWord(rest), 0xFF, header)) return Usage("send-as HDR HEX");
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
    if (!ParseNumber(rest, 0xFF, n)) return Usage("own N, N 0..255");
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
  return "error unknown command '" + std::string(cmd.substr(0, 40)) + "' (try help)";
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
      .Num("reject", link_.RejectPending())
      .Num("corruptFcs", link_.CorruptPending())
      .Bool("overlongPending", link_.OverlongPending())
      .Str("stall", link_.StallActive() ? "active" : link_.StallArmed() ? "armed" : "none")
      .Num("own", pbx_.OwnExtension())
      .Num("mode", pbx_.Mode())
      .Num("reportIns", pbx_.ReportIns())
      .Bool("probeReport", pbx_.ReportOnProbe())
      .Num("keepaliveMs", link_.KeepaliveMs());
  if (statusExtra_) statusExtra_(j);
  return j.Text();
}

}  // namespace vorn::sim
