#include "pbx/receive_path.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "pbx/app_messages.h"
#include "pbx/crc16.h"
#include "pbx/pbx_link.h"

namespace vorn {

using platform::LimitPassed;
using platform::TicksSince;

namespace {
constexpr std::uint8_t kStartByte = 0x7E;
constexpr std::uint8_t kDebugBadFcs = 0x86;
constexpr std::uint8_t kDebugBadLength = 0x87;
constexpr std::uint8_t kDebugSilentSecond = 0x88;
constexpr std::uint8_t kDebugLinkReset = 0x89;
constexpr std::uint8_t kDebugPollGap = 0x8A;
}  // namespace

ReceivePath::ReceivePath(PbxLink& link) : link_(link) {
  const platform::Tick now = link.loop.TickCount();
  lastByteTime = lastLinkActivity = lastPollTime = now;
}

ReceivePath::~ReceivePath() { StopLinkDownTimer(); }

void ReceivePath::StopLinkDownTimer() {
  if (linkDownTimer == 0) return;
  link_.loop.KillTimer(linkDownTimer);
  linkDownTimer = 0;
}

bool ReceivePath::GuardBytesHold() {
  if (guardAlarmShown_) return false;
  const int damaged = link_.FirstDamagedGuardByte();
  if (damaged == 0) return true;
  // The loop goes on while the box is up, but with memory damaged the link
  // reads nothing more: the polls from now on stop here.
  guardAlarmShown_ = true;
  char caption[8];
  std::snprintf(caption, sizeof caption, "Flag%d", damaged);
  link_.screen.MessageBox("Invasão de memória", caption, platform::MessageIcon::kNone,
                          [this] { link_.screen.EndProgram(0); });
  return false;
}

void ReceivePath::PollPbxReceive() {
  const platform::Tick now = link_.loop.TickCount();
  const std::uint32_t gap = TicksSince(now, lastPollTime);
  if (gap > kPollGapReportMs && link_.events.DebugConnected()) {
    const std::uint8_t rec[5] = {kDebugPollGap, static_cast<std::uint8_t>(gap), static_cast<std::uint8_t>(gap >> 8),
                                 static_cast<std::uint8_t>(gap >> 16), static_cast<std::uint8_t>(gap >> 24)};
    link_.DebugRecord(PbxLink::kDebugFromPbx, rec, sizeof rec);
  }
  lastPollTime = now;

  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  if (!GuardBytesHold()) return;
  if (!link_.serial.IsOpen()) return;

  link_.serial.CheckSerialErrors();
  const int n = link_.serial.Read(readBuffer_, kReadChunk);
  if (n > 0) {
    if (LinkDown()) {
      StopLinkDownTimer();
      link_.screen.SetLamp(Lamp::kErro, false);
    }
    link_.screen.SetLamp(Lamp::kRx, true);
    FeedPbxBytes(readBuffer_, static_cast<std::size_t>(n));
  } else {
    link_.screen.SetLamp(Lamp::kRx, false);
  }
  CheckSilence();
}

void ReceivePath::FeedPbxBytes(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) FeedByte(bytes[i]);
}

void ReceivePath::RejectFrame() {
  link_.serial.ReopenSerialPort();
  link_.tx.pendingAckByte = TransmitQueue::kNak;
  link_.tx.StartDrainTimer();
}

void ReceivePath::FeedByte(std::uint8_t c) {
  const platform::Tick now = link_.loop.TickCount();
  if (pbxRxState != kIdle && LimitPassed(now, lastByteTime, kByteGapMs)) pbxRxState = kIdle;
  lastByteTime = now;

  switch (pbxRxState) {
    case kIdle:
      if (c == kStartByte) {
        pbxRxState = kHeader;
      } else if (c == TransmitQueue::kAck) {
        silenceCount = 0;
        link_.tx.lastLinkReply = TransmitQueue::kAck;
        lastLinkActivity = now;
      } else if (c == TransmitQueue::kNak) {
        link_.tx.lastLinkReply = TransmitQueue::kNak;
        lastLinkActivity = now;
      }
      break;
    case kHeader:
      pbxRxHeaderByte = c;
      pbxRxCrc = Crc16Step(0xFFFF, c);
      pbxRxWrite = 0;
      pbxRxState = kLengthLow;
      break;
    case kLengthLow:
      pbxRxCrc = Crc16Step(pbxRxCrc, c);
      pbxRxLength = c;
      pbxRxState = kLengthHigh;
      break;
    case kLengthHigh:
      pbxRxCrc = Crc16Step(pbxRxCrc, c);
      pbxRxLength = static_cast<std::uint16_t>(pbxRxLength + 256 * c);
      // A payload must hold at least its message type, so an announced
      // length of 0 is as wrong as one beyond the limit.
      if (pbxRxLength > kMaxLength || pbxRxLength == 0) {
        pbxRxState = kIdle;
        RejectFrame();
        link_.screen.SetLamp(Lamp::kTx, true);
        const std::uint8_t rec[5] = {kDebugBadLength, kStartByte, pbxRxHeaderByte,
                                     static_cast<std::uint8_t>(pbxRxLength & 0xFF),
                                     static_cast<std::uint8_t>(pbxRxLength >> 8)};
        link_.DebugRecord(PbxLink::kDebugFromPbx, rec, sizeof rec);
      } else {
        pbxRxRemaining = pbxRxLength;
        pbxRxState = kPayload;
      }
      break;
    case kPayload:
      pbxRxCrc = Crc16Step(pbxRxCrc, c);
      pbxRxBuffer[pbxRxWrite++] = c;
      if (--pbxRxRemaining == 0) pbxRxState = kFcsLow;
      break;
    case kFcsLow:
      pbxRxCrc = Crc16Step(pbxRxCrc, c);
      pbxRxState = kFcsHigh;
      break;
    case kFcsHigh:
      pbxRxState = kIdle;
      pbxRxCrc = Crc16Step(pbxRxCrc, c);
      if (pbxRxCrc == kFcsGoodResidue) {
        // The acknowledgement is settled before the message is interpreted,
        // so it goes out ahead of anything the interpretation queues.
        link_.tx.pendingAckByte = TransmitQueue::kAck;
        link_.tx.StartDrainTimer();
        lastLinkActivity = now;
        link_.screen.SetLamp(Lamp::kTx, true);
        link_.DebugRecord(PbxLink::kDebugFromPbx, pbxRxBuffer, pbxRxLength);
        link_.interpreter.DispatchPbxMessage(pbxRxBuffer, pbxRxLength);
      } else {
        RejectFrame();
        link_.screen.SetLamp(Lamp::kTx, true);
        if (link_.events.DebugConnected()) {
          debugRecord_[0] = kDebugBadFcs;
          std::memcpy(debugRecord_ + 1, pbxRxBuffer, pbxRxLength);
          link_.DebugRecord(PbxLink::kDebugFromPbx, debugRecord_, pbxRxLength + 1u);
        }
      }
      break;
    default:
      pbxRxState = kIdle;
      break;
  }
}

void ReceivePath::CheckSilence() {
  const platform::Tick now = link_.loop.TickCount();
  if (!LimitPassed(now, lastLinkActivity, kSilentSecondMs) || !LimitPassed(now, lastByteTime, kQuietLineMs)) return;

  link_.DebugRecord(PbxLink::kDebugFromPbx, &kDebugSilentSecond, 1);
  link_.mirror.reinitRequired = true;
  link_.serial.ReopenSerialPort();
  link_.tx.StartDrainTimer();
  lastLinkActivity = now;
  if (silenceCount != 0) link_.tx.pendingAckByte = TransmitQueue::kNak;
  ++silenceCount;
  if (silenceCount % 4 != 0) return;

  link_.DebugRecord(PbxLink::kDebugFromPbx, &kDebugLinkReset, 1);
  ResetPbxLink();
  link_.tx.StartDrainTimer();
  if (!LinkDown()) {
    linkDownTimer = link_.loop.SetTimer(kLinkDownPeriodMs, [this] { OnLinkDownTimer(); });
    for (int line = 0; line < link_.profile.initialisedLines; ++line)
      link_.stream.ClearLine(static_cast<std::uint8_t>(line));
  }
  static const auto kFlush = [] {
    std::array<std::uint8_t, kFlushBytes> bytes;
    bytes.fill(TransmitQueue::kNak);
    return bytes;
  }();
  link_.serial.SerialWrite(kFlush.data(), kFlushBytes);
  const std::uint8_t probe = 0x00;
  link_.tx.EnqueuePbxFrame(&probe, 1);

  if (silenceCount > kSilenceAlarmCount) {
    silenceCount = 0;
    link_.events.BroadcastAppMessage(msg::kStatus, 1, &status::kLinkLost);
    link_.screen.Beep(platform::BeepKind::kQuestion);
    link_.screen.ShowMainWindowNormal();
  }
}

void ReceivePath::OnLinkDownTimer() {
  if (!linkDownPhase) {
    ResetPbxLink();
    if (link_.serial.IsOpen()) {
      const std::uint8_t probe = 0x00;
      link_.tx.EnqueuePbxFrame(&probe, 1);
    }
    link_.screen.SetLamp(Lamp::kErro, true);
  } else {
    link_.screen.SetLamp(Lamp::kErro, false);
  }
  linkDownPhase = !linkDownPhase;
}

void ReceivePath::ResetPbxLink() {
  link_.serial.ReopenSerialPort();
  link_.stream.eventSeqSynced = false;
  link_.tx.EmptyQueue();
  link_.tx.pendingAckByte = 0;
  link_.tx.txAbort = true;
  link_.tx.StopDrainTimer();
  pbxRxState = kIdle;
}

}  // namespace vorn
