#include "sim/replay.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "sim/sim_codes.h"

namespace vorn::sim {

namespace {

using capture::Direction;
using capture::Kind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kAck = link::kAck;
constexpr std::size_t kContextPackets = 4;

// A write of the PBX's clock: [0x03, 0x09, 0x00, 0x14, second, minute, hour,
// day, month, year - 2000, day of week + 1], BCD after 0x14, in a frame of
// 0x7E, L, sequence, those bytes, FCS.
constexpr std::size_t kClockFrameSize = 17;
constexpr std::uint8_t kClockPrefix[] = {frame::kCommand, pbxcmd::kWriteTable, table::kClock, 20};  // 20: the century

bool IsClockWrite(const Bytes& f) {
  return f.size() == kClockFrameSize && std::equal(std::begin(kClockPrefix), std::end(kClockPrefix), f.begin() + 4);
}

int FromBcd(std::uint8_t b, bool& ok) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) ok = false;
  return (b >> 4) * 10 + (b & 0x0F);
}

// The time a clock write carries, as milliseconds since 1970 read in the
// local time zone; false when it is no time (bad BCD, a day of the week
// that is not the date's).
bool ClockWriteTime(const Bytes& f, std::int64_t& ms) {
  bool ok = true;
  tm t{};
  t.tm_sec = FromBcd(f[8], ok);
  t.tm_min = FromBcd(f[9], ok);
  t.tm_hour = FromBcd(f[10], ok);
  t.tm_mday = FromBcd(f[11], ok);
  t.tm_mon = FromBcd(f[12], ok) - 1;
  t.tm_year = FromBcd(f[13], ok) + 100;
  const int weekday = FromBcd(f[14], ok) - 1;
  t.tm_isdst = -1;
  if (!ok) return false;
  const tm asked = t;
  const time_t secs = ::mktime(&t);
  if (secs == static_cast<time_t>(-1) || t.tm_mday != asked.tm_mday || t.tm_mon != asked.tm_mon ||
      t.tm_wday != weekday)
    return false;
  ms = static_cast<std::int64_t>(secs) * 1000;
  return true;
}

std::string SecondsText(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return text;
}

}  // namespace

std::string HexLine(const Bytes& bytes) {
  std::string out;
  char hex[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", bytes[i]);
    out += hex;
  }
  return out;
}

std::string DiffMarks(const Bytes& a, const Bytes& b) {
  std::string out;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool same = i < a.size() && i < b.size() && a[i] == b[i];
    out += i == 0 ? "" : " ";
    out += same ? "  " : "^^";
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool MakeReplayPlan(std::vector<capture::LinkPacket> packets, ReplayPlan& plan, std::string& error) {
  plan = ReplayPlan();
  if (packets.empty()) return error = "the capture holds no packet of the PBX link", false;
  const std::int64_t t0 = packets.front().timeUs;
  std::uint32_t closes = 0;
  bool lastTxWasFrame = false;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const capture::LinkPacket& p = packets[i];
    const std::int64_t at = p.timeUs - t0;
    if (p.kind == Kind::kEvent) {
      if (p.event == capture::Event::kShutdown || p.event == capture::Event::kPortClosed) {
        plan.endsWithShutdown = true;
        break;
      }
      if (p.event == capture::Event::kPortOpened && !p.bytes.empty() &&
          (p.bytes[0] & capture::port_state::kClosedFirst))
        ++closes;
      continue;
    }
    if (p.direction == Direction::kToPbx) {
      if (p.kind != Kind::kFrame || (p.flags & capture::flag::kCutOff)) continue;
      if (p.flags & capture::flag::kBodyOnly)
        return error = "the server's frames come from the debug trace, without their framing: it cannot be compared",
               false;
      if (!plan.frames.empty() && lastTxWasFrame && plan.frames.back().frame == p.bytes) {
        plan.frames.back().answers.emplace_back();
      } else {
        ReplayPlan::Expected e;
        e.atUs = at;
        e.frame = p.bytes;
        e.answers.emplace_back();
        e.packet = i;
        plan.frames.push_back(std::move(e));
      }
      lastTxWasFrame = true;
      continue;
    }
    if (p.direction != Direction::kFromPbx) continue;
    if (p.flags & capture::flag::kBodyOnly)
      return error = "the PBX's frames come from the debug trace, without their header bytes and FCS: "
                     "a replay needs a capture the server took (--capture)",
             false;
    if (p.kind == Kind::kAck) {
      // An answer of the server's last transmission; one before any has
      // nothing to answer.
      if (!plan.frames.empty()) plan.frames.back().answers.back().push_back(p.bytes.empty() ? kAck : p.bytes[0]);
      continue;
    }
    ReplayPlan::Step s;
    s.atUs = at;
    s.bytes = p.bytes;
    s.kind = p.kind;
    s.frames = plan.frames.size();
    s.attempts = plan.frames.empty() ? 0 : plan.frames.back().answers.size();
    s.closes = closes;
    s.packet = i;
    plan.steps.push_back(std::move(s));
  }
  if (plan.steps.empty() && plan.frames.empty()) return error = "the capture holds no frame either way", false;
  plan.packets = std::move(packets);
  return true;
}

Replayer::Replayer(ReplayPlan plan, ReplayOptions options, ByteSink& out, WallClock wallMs)
    : plan_(std::move(plan)), options_(options), out_(out), wallMs_(std::move(wallMs)) {
  server_ = std::make_unique<capture::LinkSegmenter>(Direction::kToPbx,
                                                      [this](const capture::PacketView& p) { OnServerPacket(p); });
}

Replayer::~Replayer() = default;

void Replayer::Record(Direction d, Kind k, const std::uint8_t* b, std::size_t n, std::uint8_t flags,
                      capture::Event e, const std::string& comment) {
  capture::LinkPacket p;
  p.timeUs = wallBaseUs_ + static_cast<std::int64_t>(static_cast<Tick>(now_ - t0_)) * 1000;
  p.direction = d;
  p.kind = k;
  p.flags = flags;
  p.event = e;
  p.bytes.assign(b, b + n);
  p.comment = comment;
  recording_.push_back(std::move(p));
}

void Replayer::Start(Tick now) {
  if (started_) return;
  started_ = true;
  t0_ = now_ = now;
  wallBaseUs_ = wallMs_ ? wallMs_() * 1000 : 0;
  const std::uint8_t opened = capture::port_state::kOpenNow;
  Record(Direction::kLink, Kind::kEvent, &opened, 1, 0, capture::Event::kPortOpened, "port opened by the server");
  CheckDone();
  Poll(now);
}

void Replayer::PortClosed(std::uint32_t closes, Tick now) {
  now_ = now;
  if (!started_ || closes == closes_) return;
  // Whatever the server had half sent is lost with its port.
  server_->Flush();
  closes_ = closes;
  const std::uint8_t state = capture::port_state::kClosedFirst | capture::port_state::kOpenNow;
  Record(Direction::kLink, Kind::kEvent, &state, 1, 0, capture::Event::kPortOpened, "port reopened by the server");
}

void Replayer::Feed(const std::uint8_t* bytes, std::size_t n, Tick now) {
  now_ = now;
  if (!started_) Start(now);
  server_->Feed(bytes, n, static_cast<std::int64_t>(static_cast<Tick>(now - t0_)) * 1000);
  Poll(now);
}

void Replayer::OnServerPacket(const capture::PacketView& p) {
  Record(Direction::kToPbx, p.kind, p.bytes, p.size, p.flags);
  if (p.kind == Kind::kFrame && !(p.flags & capture::flag::kCutOff)) OnServerFrame(Bytes(p.bytes, p.bytes + p.size));
}

void Replayer::Answer(const Bytes& bytes) {
  if (bytes.empty()) return;
  out_.Write(bytes.data(), bytes.size());
  for (std::uint8_t b : bytes) Record(Direction::kFromPbx, Kind::kAck, &b, 1);
}

void Replayer::OnServerFrame(const Bytes& frame) {
  static const Bytes kAckOnly = {kAck};
  if (done_ && differs_) return;
  if (matched_ > 0 && frame == lastFrame_) {
    // Another attempt: answered as the capture answered it, and an attempt
    // the capture did not have as a PBX that heard it.
    const auto& answers = plan_.frames[matched_ - 1].answers;
    ++attempts_;
    Answer(attempts_ <= answers.size() ? answers[attempts_ - 1] : kAckOnly);
    return;
  }
  if (diverged_ || done_ || matched_ == plan_.frames.size()) {
    // Past the capture (or astray): a PBX that hears it.
    if (!done_ && !differs_) Differ(&frame, now_);
    Answer(kAckOnly);
    return;
  }
  const ReplayPlan::Expected& want = plan_.frames[matched_];
  bool same = frame == want.frame;
  if (IsClockWrite(want.frame)) {
    // The server writes its own time, which is not the capture's: the same
    // frame says the time it is now, whatever the capture's said.
    std::int64_t written = 0;
    same = IsClockWrite(frame) && std::equal(frame.begin(), frame.begin() + 8, want.frame.begin()) && wallMs_ &&
           ClockWriteTime(frame, written) &&
           std::llabs(written - wallMs_()) <= kClockToleranceMs + 999;  // the seconds are whole
  }
  if (!same) {
    Differ(&frame, now_);
    if (done_) return;
    // Not expecting: the server's frame takes the place of the capture's,
    // answered as that one was, so the PBX's side keeps its order.
  }
  lastFrame_ = frame;
  ++matched_;
  attempts_ = 1;
  lastMatchAt_ = now_;
  Answer(want.answers.front());
  CheckDone();
}

bool Replayer::StepReady(const ReplayPlan::Step& s, Tick now) const {
  if (!portOpen_) return false;
  if (!diverged_) {
    if (matched_ < s.frames || (matched_ == s.frames && attempts_ < s.attempts)) return false;
    if (closes_ < s.closes) return false;
  }
  return (options_.byOrder && !diverged_) || static_cast<std::int64_t>(static_cast<Tick>(now - t0_)) >= s.atUs / 1000;
}

Tick Replayer::FrameDeadline() const {
  const ReplayPlan::Expected& want = plan_.frames[matched_];
  std::int64_t base = t0_;
  std::int64_t gapMs = want.atUs / 1000;
  if (options_.byOrder && matched_ > 0) {
    base = lastMatchAt_;
    gapMs = (want.atUs - plan_.frames[matched_ - 1].atUs) / 1000;
  }
  return static_cast<Tick>(base + gapMs + options_.slackMs);
}

void Replayer::Poll(Tick now) {
  now_ = now;
  if (!started_ || done_) return;
  while (nextStep_ < plan_.steps.size() && StepReady(plan_.steps[nextStep_], now)) {
    const ReplayPlan::Step& s = plan_.steps[nextStep_++];
    lastStepAt_ = now;
    out_.Write(s.bytes.data(), s.bytes.size());
    const std::uint8_t flags = plan_.packets[s.packet].flags;
    Record(Direction::kFromPbx, s.kind, s.bytes.data(), s.bytes.size(), flags);
  }
  if (!diverged_ && matched_ < plan_.frames.size() && static_cast<std::int32_t>(now - FrameDeadline()) > 0) {
    Differ(nullptr, now);
    // The server left the capture's order: the rest goes by its times.
    diverged_ = true;
  }
  CheckDone();
}

Tick Replayer::NextDeadline(Tick now) const {
  if (!started_ || done_) return kMaxWaitMs;
  Tick wait = kMaxWaitMs;
  if (nextStep_ < plan_.steps.size()) {
    const ReplayPlan::Step& s = plan_.steps[nextStep_];
    if (options_.byOrder && !diverged_) {
      if (StepReady(s, now)) wait = 0;
    } else {
      const std::int64_t left = s.atUs / 1000 - static_cast<std::int64_t>(static_cast<Tick>(now - t0_));
      wait = std::min<Tick>(wait, left <= 0 ? 0 : static_cast<Tick>(std::min<std::int64_t>(left, kMaxWaitMs)));
    }
  }
  if (!diverged_ && matched_ < plan_.frames.size()) {
    const std::int32_t left = static_cast<std::int32_t>(FrameDeadline() - now);
    wait = std::min<Tick>(wait, left <= 0 ? 0 : static_cast<Tick>(left) + 1);
  }
  return wait;
}

void Replayer::CheckDone() {
  if (done_ || nextStep_ < plan_.steps.size()) return;
  if (diverged_) {
    // Astray, every step played: the server's last answers come, then the end.
    if (static_cast<Tick>(now_ - lastStepAt_) >= kMaxWaitMs) done_ = true;
    return;
  }
  if (matched_ < plan_.frames.size()) return;
  done_ = true;
  report_ = "the server said the same: " + std::to_string(plan_.frames.size()) + " frames, " +
            std::to_string(plan_.steps.size()) + " from the PBX played" +
            (plan_.endsWithShutdown ? ", up to the capture's shutdown\n" : "\n");
}

void Replayer::Differ(const Bytes* got, Tick now) {
  // With --expect the first difference ends the replay; without, only the
  // first is reported.
  done_ = options_.expect;
  if (differs_) return;
  differs_ = true;
  const std::size_t total = plan_.frames.size();
  const std::string at = SecondsText(static_cast<std::int64_t>(static_cast<Tick>(now - t0_)) * 1000);
  std::string r;
  std::size_t context = plan_.packets.size();
  if (matched_ < total) {
    const ReplayPlan::Expected& want = plan_.frames[matched_];
    context = want.packet;
    const std::string which = "the server's frame " + std::to_string(matched_ + 1) + " of " + std::to_string(total);
    if (got) {
      r = which + " differs, " + at + " into the replay (in the capture " + SecondsText(want.atUs) + ", packet " +
          std::to_string(want.packet + 1) + "):\n";
      r += "  capture: " + HexLine(want.frame) + "\n";
      r += "  server:  " + HexLine(*got) + "\n";
      r += "           " + DiffMarks(want.frame, *got) + "\n";
    } else {
      r = which + " did not come: the capture has it at " + SecondsText(want.atUs) + " (packet " +
          std::to_string(want.packet + 1) + "), and by " + at + " into the replay the server had not sent it:\n";
      r += "  capture: " + HexLine(want.frame) + "\n";
      r += "  server:  (nothing)\n";
    }
  } else {
    r = "the server sent a frame the capture does not have, " + at + " into the replay, after all its " +
        std::to_string(total) + " frames:\n";
    r += "  server:  " + HexLine(got ? *got : Bytes()) + "\n";
  }
  if (context > 0) {
    r += "  before it in the capture:\n";
    const std::int64_t t0 = plan_.packets.front().timeUs;
    for (std::size_t i = context > kContextPackets ? context - kContextPackets : 0; i < context; ++i) {
      const capture::LinkPacket& p = plan_.packets[i];
      r += "    " + SecondsText(p.timeUs - t0) + "  " + capture::DirectionName(p.direction) + "  " +
           (p.kind == Kind::kEvent ? capture::EventName(p.event) : capture::KindName(p.kind)) +
           (p.bytes.empty() ? "" : "  " + HexLine(p.bytes)) + "\n";
    }
  }
  report_ = r;
}

}  // namespace vorn::sim
