#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/event_loop.h"

namespace vorn {

class PbxLink;

// Listens to the PBX: every poll checks the guard bytes, reads what the
// driver holds and runs it through the frame parser; good frames are
// acknowledged (the acknowledgement is decided before the message is
// interpreted) and dispatched, bad ones rejected with a fresh port. The same
// poll supervises the link: each silent second reopens the port, every
// fourth resets the link and probes the PBX while the Erro lamp blinks, and
// the 24th tells the applications, beeps and shows the main window.
//
// Frame from the PBX: 0x7E, header byte, N (u16 LE, 1..1505), N payload
// bytes (message type, data), FCS (X-25 over header, N and payload, low
// byte first).
//
// GUI thread only.
class ReceivePath {
 public:
  static constexpr std::size_t kBufferSize = 2000;
  static constexpr std::uint16_t kMaxLength = 1505;
  static constexpr int kReadChunk = 1000;
  static constexpr std::uint32_t kByteGapMs = 1000;
  static constexpr std::uint32_t kSilentSecondMs = 1000;
  static constexpr std::uint32_t kQuietLineMs = 500;
  static constexpr std::uint32_t kPollGapReportMs = 500;
  static constexpr std::uint32_t kLinkDownPeriodMs = 1000;
  static constexpr int kFlushBytes = 1000;
  static constexpr std::uint8_t kSilenceAlarmCount = 20;

  // Parser states.
  enum : std::uint8_t { kIdle, kHeader, kLengthLow, kLengthHigh, kPayload, kFcsLow, kFcsHigh };

  explicit ReceivePath(PbxLink& link);
  ~ReceivePath();
  ReceivePath(const ReceivePath&) = delete;
  ReceivePath& operator=(const ReceivePath&) = delete;

  // The receive poll: run every 10 ms by the application watchdog, and by
  // the drain while it writes a frame and while a frame waits for its
  // acknowledgement.
  void PollPbxReceive();
  // Runs the parser over n bytes in order.
  void FeedPbxBytes(const std::uint8_t* bytes, std::size_t n);
  // The link reset: fresh port, event-stream check disarmed, transmit queue
  // emptied, pending acknowledgement dropped, frame in progress abandoned,
  // drain timer stopped, parser idle.
  void ResetPbxLink();
  void ResetParser() { pbxRxState = kIdle; }

  // The link counts as down while the link-down timer runs.
  bool LinkDown() const { return linkDownTimer != 0; }
  void StopLinkDownTimer();

  std::uint8_t pbxRxState = kIdle;
  std::uint8_t pbxRxHeaderByte = 0;
  std::uint16_t pbxRxLength = 0;
  std::uint16_t pbxRxRemaining = 0;
  std::uint16_t pbxRxCrc = 0;
  std::size_t pbxRxWrite = 0;
  platform::Tick lastByteTime = 0;
  platform::Tick lastLinkActivity = 0;
  platform::Tick lastPollTime = 0;
  std::uint8_t silenceCount = 0;
  platform::TimerHandle linkDownTimer = 0;
  bool linkDownPhase = false;

  // The payload buffer and its guard byte, in this order.
  std::uint8_t pbxRxBuffer[kBufferSize] = {};
  std::uint8_t flag3 = 0x55;

 private:
  void FeedByte(std::uint8_t c);
  void RejectFrame();
  void CheckSilence();
  void OnLinkDownTimer();
  bool GuardBytesHold();

  PbxLink& link_;
  bool guardAlarmShown_ = false;
  std::uint8_t readBuffer_[kReadChunk] = {};
  std::uint8_t debugRecord_[kBufferSize + 1] = {};
};

}  // namespace vorn
