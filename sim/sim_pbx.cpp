#include "sim/sim_pbx.h"

#include <algorithm>
#include <utility>

namespace vorn::sim {

SimPbx::SimPbx(SimLink& link) : link_(link) {
  link_.SetReceiver(this);
  // Until a server sets a mode, the PBX heads its frames with 0xFF.
  link_.SetInitialized(false, 0);
  OnCommand(pbxcmd::kSetMode, [this](const ServerFrame& f) { HandleSetMode(f); });
  OnFrameType(frame::kProbe, [this](const ServerFrame& f) { HandleProbe(f); });
}

void SimPbx::OnFrameType(std::uint8_t type, Handler handler) { frameHandlers_[type] = std::move(handler); }

void SimPbx::OnCommand(std::uint8_t code, Handler handler) { commandHandlers_[code] = std::move(handler); }

void SimPbx::OnServerFrame(std::uint8_t seq, const std::uint8_t* data, std::size_t n, Tick now) {
  if (n == 0) return;
  // The server sends a frame again when our acknowledgement got lost; a
  // PBX that acted on it twice would dial a digit twice.
  if (haveLast_ && seq == lastSeq_ && n == lastSize_ && now - lastAt_ <= kRepeatWindowMs &&
      std::equal(data, data + n, last_.begin())) {
    ++repeats_;
    link_.Note(JsonLine(now, "pbx", "repeat").Num("seq", seq));
    return;
  }
  haveLast_ = n <= last_.size();
  lastSeq_ = seq;
  lastAt_ = now;
  lastSize_ = n;
  if (haveLast_) std::copy(data, data + n, last_.begin());
  const ServerFrame frame{seq, data, n, now};
  if (data[0] == frame::kCommand && n >= 2 && commandHandlers_[data[1]]) {
    commandHandlers_[data[1]](frame);
    return;
  }
  if (frameHandlers_[data[0]]) {
    frameHandlers_[data[0]](frame);
    return;
  }
  ++unhandled_;
}

bool SimPbx::Send(std::uint8_t type, const std::uint8_t* data, std::size_t n, Tick now) {
  std::array<std::uint8_t, SimLink::kMaxPayload> payload;
  if (n + 1 > payload.size()) return false;
  payload[0] = type;
  for (std::size_t i = 0; i < n; ++i) payload[i + 1] = data[i];
  return link_.Queue(payload.data(), n + 1, now);
}

bool SimPbx::SendPayload(const std::uint8_t* payload, std::size_t n, Tick now) { return link_.Queue(payload, n, now); }

bool SimPbx::ReportIn(Tick now) {
  ++reportIns_;
  link_.Note(JsonLine(now, "pbx", "report-in").Num("own", OwnExtension()));
  return Send(pbxmsg::kReportIn, nullptr, 0, now);
}

void SimPbx::ForgetMode(const char* why, Tick now) {
  if (!modeInForce_) return;
  modeInForce_ = false;
  link_.Note(JsonLine(now, "pbx", "link-lost").Str("why", why));
}

void SimPbx::HandleSetMode(const ServerFrame& f) {
  if (f.size < 3) return;  // no mode byte: not a command we can act on
  if (modeInForce_ && f.data[2] == mode_) {
    ++modeRepeats_;
    link_.Note(JsonLine(f.now, "pbx", "mode-repeat").Num("mode", mode_));
    return;
  }
  mode_ = f.data[2];
  modeInForce_ = true;
  link_.Note(JsonLine(f.now, "pbx", "mode").Num("mode", mode_));
  link_.SetInitialized(true, f.now);
  ReportIn(f.now);
  if (modeHook_) modeHook_(f.data[2], f.now);
}

void SimPbx::HandleProbe(const ServerFrame& f) {
  if (f.size != 1) return;
  // The server probes only a link it has lost or reset, and has forgotten
  // its calls meanwhile.
  ForgetMode("probe", f.now);
  if (!reportOnProbe_) return;
  ReportIn(f.now);
}

}  // namespace vorn::sim
