#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/link_packet.h"
#include "capture/link_segmenter.h"
#include "sim/sim_link.h"
#include "sim/traffic_record.h"

namespace vorn::sim {

// What a capture of the link asks of a replay: the PBX's side to play and
// the server's frames to expect.
//
// The server's frames are taken as logical frames: a retransmission (the
// same bytes, sequence number included, again before any other frame) is
// one more attempt of the frame before it. For every attempt the capture
// holds what the PBX answered (its acknowledgement bytes up to the server's
// next transmission, perhaps none), and the replay answers each attempt the
// same way, so retransmissions and given-up frames happen again as they did.
//
// Everything else the PBX sent (frames, also its retransmissions and bad
// ones, and other bytes) is a step, played as it went over the line. A step
// waits for what came before it in the capture: the server's frame (and
// attempt) before it, and the server's closes of the port before it (bytes
// sent while the server's port is closed are lost). The capture's shutdown
// event ends the plan: what the server said after it is its farewell.
struct ReplayPlan {
  struct Expected {
    std::int64_t atUs = 0;  // since the capture's first packet
    std::vector<std::uint8_t> frame;
    std::vector<std::vector<std::uint8_t>> answers;  // per attempt
    std::size_t packet = 0;                          // index in the capture
  };
  struct Step {
    std::int64_t atUs = 0;
    std::vector<std::uint8_t> bytes;
    capture::Kind kind = capture::Kind::kFrame;
    std::size_t frames = 0;    // logical server frames before it
    std::size_t attempts = 0;  // attempts of the last of them before it
    std::uint32_t closes = 0;  // the server's closes of the port before it
    std::size_t packet = 0;
  };
  std::vector<Expected> frames;
  std::vector<Step> steps;
  std::vector<capture::LinkPacket> packets;  // the capture, for the report's context
  bool endsWithShutdown = false;
};

// False with `error` when the capture cannot be replayed (nothing of the
// PBX's in it, or PBX frames from the debug trace, whose header bytes and
// FCS were not recorded).
bool MakeReplayPlan(std::vector<capture::LinkPacket> packets, ReplayPlan& plan, std::string& error);

struct ReplayOptions {
  // Each PBX step as soon as what it waits for has come, not at its time.
  bool byOrder = false;
  // The first difference ends the replay. Without, a frame that differs
  // takes the place of the capture's and is answered as that one was; once
  // a frame does not come at all, the rest of the PBX's side goes by its
  // times and each frame of the server is answered 0xFF.
  bool expect = false;
  // How much later than in the capture a server frame may come.
  Tick slackMs = 5000;
};

// The PBX side of a replay, without I/O and without a clock of its own:
// fed the server's bytes and the time, it writes the steps and the answers
// to `out`. `wallMs` is the server's clock (milliseconds since 1970): a
// write of the PBX's clock (table 0) must carry the time of its arrival.
class Replayer {
 public:
  using WallClock = std::function<std::int64_t()>;
  static constexpr Tick kMaxWaitMs = 1000;
  // A clock write may be this far from the time it arrives at.
  static constexpr std::int64_t kClockToleranceMs = 2000;

  Replayer(ReplayPlan plan, ReplayOptions options, ByteSink& out, WallClock wallMs);
  ~Replayer();

  // The server opened the port: the replay's time starts.
  void Start(Tick now);
  bool started() const { return started_; }
  // Bytes from the server.
  void Feed(const std::uint8_t* bytes, std::size_t n, Tick now);
  // The server closed its port (closes counts them all, from the start).
  void PortClosed(std::uint32_t closes, Tick now);
  // The port is open on the server's side now (steps wait while it is not).
  void SetPortOpen(bool open) { portOpen_ = open; }
  void Poll(Tick now);
  Tick NextDeadline(Tick now) const;

  bool done() const { return done_; }
  // The server said something else (the first difference is in the report).
  bool differs() const { return differs_; }
  // What happened, for a person: the difference, or that there was none.
  const std::string& report() const { return report_; }
  std::size_t framesMatched() const { return matched_; }
  std::size_t stepsSent() const { return nextStep_; }

  // The replay as it went over the line, in the capture's form: the new
  // expectation that --update writes.
  const std::vector<capture::LinkPacket>& recording() const { return recording_; }

 private:
  void OnServerPacket(const capture::PacketView& p);
  void OnServerFrame(const std::vector<std::uint8_t>& frame);
  void Answer(const std::vector<std::uint8_t>& bytes);
  bool StepReady(const ReplayPlan::Step& s, Tick now) const;
  Tick StepDue(const ReplayPlan::Step& s) const;
  Tick FrameDeadline() const;
  void Differ(const std::vector<std::uint8_t>* got, Tick now);
  void Record(capture::Direction d, capture::Kind k, const std::uint8_t* b, std::size_t n, std::uint8_t flags = 0,
              capture::Event e = capture::Event::kNone, const std::string& comment = "");
  void CheckDone();

  ReplayPlan plan_;
  ReplayOptions options_;
  ByteSink& out_;
  WallClock wallMs_;
  std::unique_ptr<capture::LinkSegmenter> server_;

  bool started_ = false;
  Tick t0_ = 0;
  Tick now_ = 0;
  std::int64_t wallBaseUs_ = 0;
  bool portOpen_ = true;
  std::uint32_t closes_ = 0;

  std::size_t matched_ = 0;   // logical frames seen
  std::size_t attempts_ = 0;  // attempts of the last of them
  std::vector<std::uint8_t> lastFrame_;  // the last of them as the server sent it
  Tick lastMatchAt_ = 0;
  std::size_t nextStep_ = 0;
  bool diverged_ = false;     // a frame did not come: the steps go by time
  Tick lastStepAt_ = 0;
  bool done_ = false;
  bool differs_ = false;
  std::string report_;
  std::vector<capture::LinkPacket> recording_;
};

// A frame written as hex bytes, with a marker line under the bytes where
// `other` differs: the readable half of a difference report.
std::string HexLine(const std::vector<std::uint8_t>& bytes);
std::string DiffMarks(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace vorn::sim
