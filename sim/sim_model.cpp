/*
 * Wires the PBX model to its link side and runs its time-driven work. The constructor registers a
 * handler for each kind of server frame it deals with, and those handlers change the calls and
 * tables elsewhere in the class. Begin and End bracket a change so that nested steps share one
 * time and one batch of the writer. The caller is expected to sleep for NextDeadline and then call
 * Poll, which sends the clock and ends timed call phases.
 */
#include "sim/sim_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/sim_model_parts.h"

namespace vorn::sim {

using namespace model_parts;

SimModel::SimModel(SimPbx& pbx, SimConfig config, Tick now) : pbx_(pbx), config_(std::move(config)), writer_(pbx) {
  now_ = now;
  clock_.SetHostTime(946684800000, now);
  // The handlers capture this, so the model must outlive any frame pbx_ still dispatches to it.
  pbx_.OnModeSet([this](std::uint8_t mode, Tick t) { OnModeSet(mode, t); });
  pbx_.OnCommand(pbxcmd::kReadTable, [this](const ServerFrame& f) { OnTableRead(f); });
  pbx_.OnCommand(pbxcmd::kWriteTable, [this](const ServerFrame& f) { OnTableWrite(f); });
  pbx_.OnCommand(pbxcmd::kExtensionInit, [this](const ServerFrame& f) { OnExtensionInit(f); });
  pbx_.OnCommand(pbxcmd::kResync, [this](const ServerFrame& f) { OnResyncRequest(f); });
  pbx_.OnCommand(pbxcmd::kFeature, [this](const ServerFrame& f) { OnFeature(f); });
  pbx_.OnCommand(pbxcmd::kLineCommand, [this](const ServerFrame& f) { OnHoldLine(f); });
  pbx_.OnCommand(pbxcmd::kLineParty, [this](const ServerFrame& f) { OnRouteLine(f); });
  pbx_.OnCommand(pbxcmd::kNumber, [this](const ServerFrame& f) { OnDialNumber(f); });
  pbx_.OnCommand(pbxcmd::kDataRequest, [this](const ServerFrame& f) { OnDataRequest(f); });
  pbx_.OnFrameType(frame::kKey, [this](const ServerFrame& f) { OnKeys(f); });
  pbx_.OnFrameType(frame::kKey2, [this](const ServerFrame& f) { OnKeys(f); });
  pbx_.OnFrameType(frame::kCommand, [this](const ServerFrame& f) { OnOtherCommand(f); });
  pbx_.OnFrameType(frame::kCommandAs, [this](const ServerFrame& f) { OnCommandForParty(f); });
  pbx_.OnFrameType(frame::kKeysFor, [this](const ServerFrame& f) { OnKeysForParty(f); });
  pbx_.OnFrameType(frame::kDebugPair, [this](const ServerFrame& f) {
    pbx_.Link().Note(JsonLine(f.now, "pbx", "debug-pair").Hex("data", f.data + 1, f.size - 1));
  });
}

// ------------------------------------------------------------------ plumbing

void SimModel::Begin(Tick now) {
  // Only the outermost Begin sets now_; a nested one keeps the time of the operation around it.
  if (depth_++ == 0) now_ = now;
  writer_.Begin(now);
}

void SimModel::End() {
  // Runs while depth_ is still 1: operations nested inside it end at depth 2 and cannot start it
  // again, and its records still precede writer_.End.
  if (depth_ == 1) ProcessReoffers();
  --depth_;
  writer_.End();
}

void SimModel::Note(const JsonLine& line) { pbx_.Link().Note(line); }

JsonLine SimModel::Event(const char* what, int line) {
  JsonLine j(now_, "pbx", "call");
  j.Str("what", what);
  if (line >= 0) j.Num("line", line);
  return j;
}

// The range check comes first because ext indexes the flag table. The PBX's own extension needs no
// initialized flag.
bool SimModel::MayControl(int ext, const char* what, Tick now) {
  if (!IsExt(ext)) return false;
  if (ext == Own() || (config_.extensionFlags[static_cast<std::size_t>(ext)] & kFlagInitialized)) return true;
  // A real PBX ignores keys for an extension nobody took over.
  Note(JsonLine(now, "pbx", "ignored").Str("what", what).Num("ext", ext).Str("why", "not initialized"));
  return false;
}


// ------------------------------------------------------------------- timers

void SimModel::Poll(Tick now) {
  Op op(*this, now);
  if (serverSeen_ && clockAuto_) {
    if (!clockArmed_) {
      clockDue_ = now + clock_.UntilNextMinute(now);
      clockArmed_ = true;
    }
    // The signed difference survives a tick wrap: due 0xFFFFFFF0 and now 0x10 give 32, so it is
    // due.
    if (static_cast<std::int32_t>(now - clockDue_) >= 0) {
      SendClock(now);
      // Counted from now, not from the old due time, so a late Poll sends one clock message
      // instead of catching up.
      clockDue_ = now + clock_.UntilNextMinute(now);
    }
  }
  for (int l = 1; l < kLines; ++l) {
    CallRec& c = lines_[l].call;
    if (!c.timed || static_cast<std::int32_t>(now - c.deadline) < 0) continue;
    // Cleared before the phase is handled, so a deadline set by that step is not wiped.
    c.timed = false;
    if (c.phase == Phase::kDialing) {
      if (c.numberLen > 0)
        CompleteOutgoing(l);
      else
        ClearCall(l, "no digits");
    } else if (c.phase == Phase::kService) {
      ClearCall(l, "announcement over");
    }
  }
}

Tick SimModel::NextDeadline(Tick now) {
  Tick wait = 1000;
  const auto consider = [&](Tick due) {
    // Due 1500 at now 1200 gives 300; at now 1600 it gives -100, which becomes 0.
    const std::int32_t d = static_cast<std::int32_t>(due - now);
    const Tick w = d <= 0 ? 0 : static_cast<Tick>(d);
    if (w < wait) wait = w;
  };
  if (serverSeen_ && clockAuto_) {
    // An unarmed clock has no valid clockDue_, so the wait is 0 and the next Poll arms it.
    if (clockArmed_)
      consider(clockDue_);
    else
      wait = 0;
  }
  for (int l = 1; l < kLines; ++l)
    if (lines_[l].call.timed) consider(lines_[l].call.deadline);
  return wait;
}

}  // namespace vorn::sim
