#pragma once
#include <cstddef>
#include <cstdint>

#include "pbx/frame_lexer.h"
#include "platform/event_loop.h"

namespace vorn {

class PbxLink;

// Listens to the PBX: every poll checks the guard bytes, reads what the
// driver holds and runs it through the frame lexer; good frames are
// acknowledged (the acknowledgement is decided before the message is
// interpreted) and dispatched, bad ones rejected with a fresh port. The same
// poll supervises the link: each silent second reopens the port, every
// fourth resets the link and probes the PBX while the Erro lamp blinks, and
// the 24th tells the applications, beeps and shows the main window.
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

  explicit ReceivePath(PbxLink& link);
  ~ReceivePath();
  ReceivePath(const ReceivePath&) = delete;
  ReceivePath& operator=(const ReceivePath&) = delete;

  // The receive poll: run every 10 ms by the application watchdog, and (in
  // the newer build) by the drain while a frame waits for its
  // acknowledgement.
  void PollPbxReceive();
  // The port has bytes: they are read and handled now, as the poll would
  // handle them, so an answer to the PBX and an event for the applications
  // do not wait for the next poll. Time-driven work (the guard bytes, the
  // silence supervision) stays with the poll.
  void PortReadable();
  // Runs the lexer over n bytes in order and acts on what it finds.
  void FeedPbxBytes(const std::uint8_t* bytes, std::size_t n);
  // The link reset: fresh port, event-stream check disarmed, transmit queue
  // emptied, pending acknowledgement dropped, frame in progress abandoned,
  // drain timer stopped.
  void ResetPbxLink();
  // The port was reopened: what is left of a frame in progress is skipped.
  void PortReopened() { lexer_.Abandon(); }

  // Start-up: no silence counted, activity and poll stamped now, timer stopped.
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
  platform::Tick lastPollTime() const { return lastPollTime_; }
  const FrameLexer& lexer() const { return lexer_; }
  GuardByte& guard() { return lexer_.guard(); }

 private:
  // Reads what the driver holds and feeds it; the bytes read. `reopened`
  // (if given) tells whether a line error made the port start afresh first.
  int ReadAndFeed(bool* reopened);
  void Handle(FrameLexer::Event event, platform::Tick now);
  void NoteSignOfLife(platform::Tick now);
  void RejectFrame();
  void CheckSilence();
  // The frame with the single data byte 0, which asks the PBX to report in.
  void SendProbe();
  void AskAgainForReportIn();
  void OnLinkDownTimer();
  bool GuardBytesHold();

  PbxLink& link_;
  FrameLexer lexer_;
  platform::Tick lastLinkActivity_ = 0;
  platform::Tick lastPollTime_ = 0;
  std::uint8_t silenceCount_ = 0;
  platform::TimerHandle linkDownTimer_ = 0;
  platform::Tick linkLostAt_ = 0;  // for the log's line when it comes back
  bool linkLossLogged_ = false;
  bool linkDownPhase_ = false;
  bool guardAlarmShown_ = false;
  bool reinitSeen_ = false;    // re-initialization was pending at the last poll
  platform::Tick lastAsk_ = 0;  // the last probe, or when re-initialization became pending
  std::uint8_t readBuffer_[kReadChunk] = {};
  std::uint8_t debugRecord_[FrameLexer::kBufferSize + 1] = {};
};

}  // namespace vorn
