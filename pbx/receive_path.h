#pragma once
#include <cstddef>
#include <cstdint>

#include "pbx/frame_lexer.h"
#include "platform/event_loop.h"

namespace vorn {

class PbxLink;

// Listens to the PBX: bytes are read as the port says it has them (or, for a
// port whose reads are not watched, by a 10 ms read poll) and run through
// the frame lexer; good frames are acknowledged (the acknowledgement is
// decided before the message is interpreted) and dispatched, bad ones
// rejected with a fresh port.
//
// The supervision of the link wakes only when something is due: one
// deadline, moved at each sign of life, finds the silent second; each silent
// second reopens the port, every fourth resets the link and probes the PBX
// while the Erro lamp blinks, and the 24th tells the applications, beeps and
// shows the main window. The guard bytes are tested after every wake of the
// loop, whatever caused it, and the Rx lamp goes dark 10 ms after the last
// read. While a debug client watches, a 10 ms tick measures how long the
// loop could not run (debug record 0x8A): the gap between two of its runs.
//
// A link that came back while the PBX's report-in was lost (the PBX too
// busy to send it) would leave the mirror wrong for good, since frames flow
// and no silence brings another probe: while re-initialization is pending in
// the queue-answering modes and the link is up, the probe goes out again
// every kReprobeMs until the PBX reports in and the mode has been sent.
//
// Only a sign of life keeps the link up: a good frame, or an
// acknowledgement byte while one of our frames waits for it. Noise, bad
// frames and a line at the wrong speed count as silence. The supervision
// goes on with no port open, so a port that went away (an adapter pulled
// out, a PBX restarted) is tried again at every silent second.
//
// GUI thread only.
class ReceivePath {
 public:
  static constexpr int kReadChunk = 1000;
  static constexpr std::uint32_t kSilentSecondMs = 1000;
  static constexpr std::uint32_t kPollGapReportMs = 500;
  static constexpr std::uint32_t kLinkDownPeriodMs = 1000;
  static constexpr int kFlushBytes = 1000;
  static constexpr std::uint8_t kSilenceAlarmCount = 20;
  static constexpr std::uint32_t kReprobeMs = 3000;
  // The read poll of a port without a read watch, the Rx lamp's dark time
  // after the last read and the debug client's gap tick.
  static constexpr std::uint32_t kPollMs = 10;

  explicit ReceivePath(PbxLink& link);
  ~ReceivePath();
  ReceivePath(const ReceivePath&) = delete;
  ReceivePath& operator=(const ReceivePath&) = delete;

  // The supervision runs from the start-up to the shutdown: the silence
  // deadline, the guard bytes after every wake, the read poll of an
  // unwatched port and the repeated probe.
  void StartSupervision();
  void StopSupervision();
  bool supervising() const { return supervising_; }
  // Shutdown: the supervision stops and every timer of the path is given up.
  void StopTimers();

  // Reads what the driver holds now, after the guard bytes: run by the
  // drain (in the newer build) while a frame waits for its acknowledgement,
  // and every 10 ms for a port whose reads are not watched.
  void PollPbxReceive();
  // The port has bytes: they are read and handled now, so an answer to the
  // PBX and an event for the applications do not wait.
  void PortReadable();
  // Runs the lexer over n bytes in order and acts on what it finds.
  void FeedPbxBytes(const std::uint8_t* bytes, std::size_t n);
  // The link reset: fresh port, event-stream check disarmed, transmit queue
  // emptied, pending acknowledgement dropped, frame in progress abandoned,
  // drain timer stopped.
  void ResetPbxLink();
  // The port was reopened: what is left of a frame in progress is skipped.
  void PortReopened();
  // The port's read watch came or went (the serial port tells): without
  // one, the read poll reads it.
  void ReadWatchChanged();
  // Whether the PBX must be initialized again, or the mode, changed: the
  // repeated probe may be due from now.
  void ReinitChanged();
  // A debug client came or went: the 0x8A tick runs while one watches.
  void WatchLoopGaps(bool on);
  bool watchingLoopGaps() const { return gapWatch_; }

  // Start-up: no silence counted, activity stamped now, timer stopped.
  void SetStartValues();
  void ClearLinkDownPhase() { linkDownPhase_ = false; }
  // A good message was interpreted.
  void ClearSilenceCount() { silenceCount_ = 0; }

  // The link counts as down while the link-down timer runs.
  bool LinkDown() const { return linkDownTimer_ != 0; }
  void StopLinkDownTimer();

  // The header byte of the last frame.
  std::uint8_t headerByte() const { return lexer_.header(); }
  std::uint8_t silenceCount() const { return silenceCount_; }
  platform::Tick lastLinkActivity() const { return lastLinkActivity_; }
  const FrameLexer& lexer() const { return lexer_; }
  GuardByte& guard() { return lexer_.guard(); }

 private:
  // Reads what the driver holds and feeds it; the bytes read. `reopened`
  // (if given) tells whether a line error made the port start afresh first.
  int ReadAndFeed(bool* reopened);
  void Handle(FrameLexer::Event event, platform::Tick now);
  void NoteSignOfLife(platform::Tick now);
  void RejectFrame();
  // The silence deadline: a silent second if one is due, then the next
  // deadline.
  void OnSilenceDeadline();
  // True when it was a silent second.
  bool CheckSilence();
  void ArmSilenceDeadline();
  // The Rx lamp's one-shot: 10 ms without a read.
  void OnRxQuiet();
  // The frame with the single data byte 0, which asks the PBX to report in.
  void SendProbe();
  void AskAgainForReportIn();
  void ArmReprobe();
  void OnLinkDownTimer();
  void OnGapTick();
  bool GuardBytesHold();
  // A timer of this path at `ms` from now: made the first time, moved after.
  void Arm(platform::TimerHandle& timer, std::uint32_t ms, void (ReceivePath::*proc)());
  void Pause(platform::TimerHandle timer);
  void Kill(platform::TimerHandle& timer);

  PbxLink& link_;
  FrameLexer lexer_;
  platform::Tick lastLinkActivity_ = 0;
  std::uint8_t silenceCount_ = 0;
  platform::TimerHandle linkDownTimer_ = 0;
  platform::Tick linkLostAt_ = 0;  // for the log's line when it comes back
  bool linkLossLogged_ = false;
  bool linkDownPhase_ = false;
  bool guardAlarmShown_ = false;
  bool reinitSeen_ = false;    // re-initialization was pending when last looked at
  platform::Tick lastAsk_ = 0;  // the last probe, or when re-initialization became pending

  bool supervising_ = false;
  platform::WakeCheck guardCheck_ = 0;
  platform::TimerHandle silenceTimer_ = 0;
  platform::Tick silenceDue_ = 0;  // where silenceTimer_ is armed for
  platform::TimerHandle readPollTimer_ = 0;
  bool readPolling_ = false;
  platform::TimerHandle rxDarkTimer_ = 0;
  platform::TimerHandle reprobeTimer_ = 0;
  platform::TimerHandle gapTimer_ = 0;
  bool gapWatch_ = false;
  platform::Tick lastGapTick_ = 0;

  std::uint8_t readBuffer_[kReadChunk] = {};
  std::uint8_t debugRecord_[FrameLexer::kBufferSize + 1] = {};
};

}  // namespace vorn
