#include "pbx/receive_path.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "pbx/app_messages.h"
#include "pbx/crc16.h"
#include "pbx/pbx_link.h"
#include "platform/log.h"

namespace vorn {

using platform::LimitPassed;
using platform::TicksSince;

namespace {
constexpr std::uint8_t kDebugBadFcs = code::linkevent::kBadFcs;
constexpr std::uint8_t kDebugBadLength = code::linkevent::kBadLength;
constexpr std::uint8_t kDebugSilentSecond = code::linkevent::kSilentSecond;
constexpr std::uint8_t kDebugLinkReset = code::linkevent::kLinkReset;
constexpr std::uint8_t kDebugPollGap = code::linkevent::kPollGap;
constexpr std::uint8_t kBurstLead = code::link::kOlderBurst;
}  // namespace

ReceivePath::ReceivePath(PbxLink& link) : link_(link) { SetStartValues(); }

void ReceivePath::SetStartValues() {
  StopLinkDownTimer();
  lastLinkActivity_ = link_.loop.TickCount();
  silenceCount_ = 0;
  ArmSilenceDeadline();
}

ReceivePath::~ReceivePath() { StopTimers(); }

void ReceivePath::StopTimers() {
  StopSupervision();
  StopLinkDownTimer();
  gapWatch_ = false;
  readPolling_ = false;
  silenceDue_ = 0;
  for (platform::TimerHandle* t : {&silenceTimer_, &readPollTimer_, &rxDarkTimer_, &reprobeTimer_, &gapTimer_}) Kill(*t);
}

void ReceivePath::Arm(platform::TimerHandle& timer, std::uint32_t ms, void (ReceivePath::*proc)()) {
  if (timer == 0)
    timer = link_.loop.SetTimer(ms, [this, proc] { (this->*proc)(); });
  else
    link_.loop.RestartTimer(timer, ms);
}

void ReceivePath::Pause(platform::TimerHandle timer) {
  if (timer != 0) link_.loop.PauseTimer(timer);
}

void ReceivePath::Kill(platform::TimerHandle& timer) {
  if (timer != 0) link_.loop.KillTimer(timer);
  timer = 0;
}

void ReceivePath::StartSupervision() {
  if (supervising_) return;
  supervising_ = true;
  guardCheck_ = link_.loop.AddWakeCheck([this] {
    if (!guardAlarmShown_) GuardBytesHold();
  });
  ArmSilenceDeadline();
  ReadWatchChanged();
  ReinitChanged();
}

void ReceivePath::StopSupervision() {
  if (!supervising_) return;
  supervising_ = false;
  link_.loop.RemoveWakeCheck(guardCheck_);
  guardCheck_ = 0;
  ArmSilenceDeadline();
  ReadWatchChanged();
  ArmReprobe();
}

void ReceivePath::StopLinkDownTimer() {
  if (linkDownTimer_ == 0) return;
  link_.loop.KillTimer(linkDownTimer_);
  linkDownTimer_ = 0;
}

bool ReceivePath::GuardBytesHold() {
  if (guardAlarmShown_) return false;
  const int damaged = link_.FirstDamagedGuardByte();
  if (damaged == 0) return true;
  // The loop goes on while the box is up, but with memory damaged the link
  // reads and supervises nothing more.
  guardAlarmShown_ = true;
  char caption[8];
  std::snprintf(caption, sizeof caption, "Flag%d", damaged);
  link_.screen.MessageBox("Invasão de memória", caption, platform::MessageIcon::kNone,
                          [this] { link_.screen.EndProgram(0); });
  return false;
}

void ReceivePath::PollPbxReceive() {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  if (!GuardBytesHold()) return;
  if (link_.serial.closedForExit()) return;
  ReadAndFeed(nullptr);
}

void ReceivePath::ReadWatchChanged() {
  const bool poll = supervising_ && link_.serial.IsOpen() && !link_.serial.readsWatched() &&
                    !link_.serial.closedForExit();
  if (poll == readPolling_) return;
  readPolling_ = poll;
  if (poll)
    Arm(readPollTimer_, kPollMs, &ReceivePath::PollPbxReceive);
  else
    Pause(readPollTimer_);
}

void ReceivePath::WatchLoopGaps(bool on) {
  if (on == gapWatch_) return;
  gapWatch_ = on;
  lastGapTick_ = link_.loop.TickCount();
  if (on)
    Arm(gapTimer_, kPollMs, &ReceivePath::OnGapTick);
  else
    Pause(gapTimer_);
}

void ReceivePath::OnGapTick() {
  // The loop could not run (a handler that took long, the process stopped):
  // the tick comes that much late.
  const platform::Tick now = link_.loop.TickCount();
  const std::uint32_t gap = TicksSince(now, lastGapTick_);
  lastGapTick_ = now;
  if (gap <= kPollGapReportMs) return;
  const std::uint8_t rec[5] = {kDebugPollGap, static_cast<std::uint8_t>(gap), static_cast<std::uint8_t>(gap >> 8),
                               static_cast<std::uint8_t>(gap >> 16), static_cast<std::uint8_t>(gap >> 24)};
  link_.DebugRecord(PbxLink::kDebugFromPbx, rec, sizeof rec);
}

void ReceivePath::SendProbe() {
  lastAsk_ = link_.loop.TickCount();
  const std::uint8_t probe = code::frame::kProbe;
  link_.tx.EnqueuePbxFrame(&probe, 1);
}

void ReceivePath::ReinitChanged() {
  const bool pending = link_.mirror.reinitRequired && link_.init.AnswersQueue();
  if (pending && !reinitSeen_) lastAsk_ = link_.loop.TickCount();
  reinitSeen_ = pending;
  ArmReprobe();
}

void ReceivePath::ArmReprobe() {
  // While the link is silent or down, the silence handling and the link-down
  // timer probe on their own schedule; the next sign of life looks again.
  if (!supervising_ || !reinitSeen_ || silenceCount_ != 0 || LinkDown() || !link_.serial.IsOpen() ||
      guardAlarmShown_) {
    Pause(reprobeTimer_);
    return;
  }
  const std::uint32_t waited = TicksSince(link_.loop.TickCount(), lastAsk_);
  Arm(reprobeTimer_, waited >= kReprobeMs ? 1 : kReprobeMs - waited + 1, &ReceivePath::AskAgainForReportIn);
}

void ReceivePath::AskAgainForReportIn() {
  const platform::Tick now = link_.loop.TickCount();
  const bool pending = link_.mirror.reinitRequired && link_.init.AnswersQueue();
  if (pending && !reinitSeen_) lastAsk_ = now;
  reinitSeen_ = pending;
  if (pending && silenceCount_ == 0 && !LinkDown() && link_.serial.IsOpen() && !link_.serial.closedForExit() &&
      LimitPassed(now, lastAsk_, kReprobeMs))
    SendProbe();
  ArmReprobe();
}

void ReceivePath::PortReadable() {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  if (!GuardBytesHold() || link_.serial.closedForExit()) return;
  bool reopened = false;
  // A fresh port has a fresh watch: only the one that said "readable" and
  // then had nothing is given up.
  if (ReadAndFeed(&reopened) == 0 && !reopened) link_.serial.StopWatchingReads();
}

int ReceivePath::ReadAndFeed(bool* reopened) {
  if (!link_.serial.IsOpen()) return 0;
  const bool fresh = link_.serial.CheckSerialErrors();
  if (reopened) *reopened = fresh;
  const int n = link_.serial.Read(readBuffer_, kReadChunk);
  if (n <= 0) return 0;
  link_.screen.SetLamp(Lamp::kRx, true);
  // Dark again 10 ms after the last read; a lamp nobody sees needs no timer.
  if (link_.screen.ShowsLamps()) Arm(rxDarkTimer_, kPollMs, &ReceivePath::OnRxQuiet);
  FeedPbxBytes(readBuffer_, static_cast<std::size_t>(n));
  link_.tx.AnswerNow();
  return n;
}

void ReceivePath::FeedPbxBytes(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const platform::Tick now = link_.loop.TickCount();
    // A partial frame cut off by a pause is dropped without a reply.
    Handle(lexer_.Feed(bytes[i], now).event, now);
  }
}

void ReceivePath::Handle(FrameLexer::Event event, platform::Tick now) {
  using E = FrameLexer::Event;
  switch (event) {
    case E::kNone:
    case E::kNoise: return;
    case E::kAck:
      // Only an answer to a frame of ours is a sign of life; a stray 0xFF
      // on a noisy line is not.
      if (link_.tx.AwaitingAnswer()) {
        silenceCount_ = 0;
        NoteSignOfLife(now);
      }
      link_.tx.NoteLinkReply(FrameLexer::kAckByte);
      return;
    case E::kNak:
      if (link_.tx.AwaitingAnswer()) NoteSignOfLife(now);
      link_.tx.NoteLinkReply(FrameLexer::kNakByte);
      return;
    case E::kFrame:
      // The acknowledgement is settled before the message is interpreted,
      // so it goes out ahead of anything the interpretation queues.
      link_.tx.QueueAck(TransmitQueue::kAck);
      ++link_.counters.framesReceived;
      silenceCount_ = 0;
      NoteSignOfLife(now);
      link_.screen.SetLamp(Lamp::kTx, true);
      link_.DebugRecord(PbxLink::kDebugFromPbx, lexer_.payload(), lexer_.length());
      link_.interpreter.DispatchPbxMessage(lexer_.payload(), lexer_.length());
      return;
    case E::kBadFcs:
      ++link_.counters.badFcs;
      RejectFrame();
      if (link_.events.DebugConnected()) {
        debugRecord_[0] = kDebugBadFcs;
        std::memcpy(debugRecord_ + 1, lexer_.payload(), lexer_.length());
        link_.DebugRecord(PbxLink::kDebugFromPbx, debugRecord_, lexer_.length() + 1u);
      }
      return;
    case E::kBadLength: {
      ++link_.counters.badLength;
      RejectFrame();
      const std::uint8_t rec[5] = {kDebugBadLength, FrameLexer::kStartByte, lexer_.header(),
                                   static_cast<std::uint8_t>(lexer_.length() & 0xFF),
                                   static_cast<std::uint8_t>(lexer_.length() >> 8)};
      link_.DebugRecord(PbxLink::kDebugFromPbx, rec, sizeof rec);
      return;
    }
  }
}

void ReceivePath::NoteSignOfLife(platform::Tick now) {
  lastLinkActivity_ = now;
  ArmSilenceDeadline();
  if (LinkDown()) {
    StopLinkDownTimer();
    link_.screen.SetLamp(Lamp::kErro, false);
    if (linkLossLogged_)
      platform::LogNotice("PBX link back on " + link_.serial.device().DescribePort(link_.serial.portName()) +
                        " after a reopen, " + std::to_string(platform::TicksSince(now, linkLostAt_) / 1000) +
                        " s after it was lost");
  }
  ArmReprobe();
}

void ReceivePath::RejectFrame() {
  link_.serial.ReopenSerialPort();
  link_.tx.QueueAck(TransmitQueue::kNak);
  link_.screen.SetLamp(Lamp::kTx, true);
}

void ReceivePath::PortReopened() {
  lexer_.Abandon();
  // A frame that was coming in no longer holds the silent second back.
  ArmSilenceDeadline();
}

void ReceivePath::ArmSilenceDeadline() {
  if (!supervising_ || guardAlarmShown_ || link_.serial.closedForExit()) {
    Pause(silenceTimer_);
    silenceDue_ = 0;
    return;
  }
  // Just past a second of silence; a frame still coming in (a long one at a
  // low speed) is given its byte gap on top.
  platform::Tick due = lastLinkActivity_ + kSilentSecondMs + 1;
  if (lexer_.InFrame()) {
    const platform::Tick byGap = lexer_.lastByteTime() + link_.profile.silentSecondByteGapMs + 1;
    if (static_cast<std::int32_t>(byGap - due) > 0) due = byGap;
  }
  const platform::Tick now = link_.loop.TickCount();
  if (silenceDue_ == due && silenceDue_ != 0) return;  // already armed for it
  silenceDue_ = due;
  const std::int32_t left = static_cast<std::int32_t>(due - now);
  Arm(silenceTimer_, left > 0 ? static_cast<std::uint32_t>(left) : 1, &ReceivePath::OnSilenceDeadline);
}

void ReceivePath::OnSilenceDeadline() {
  silenceDue_ = 0;
  // What a silent second queued (the rejection byte, the probe) goes out
  // now rather than at the drain's next tick, which need not wake for it.
  if (GuardBytesHold() && !link_.serial.closedForExit() && CheckSilence()) link_.tx.DrainPbxQueue();
  ArmSilenceDeadline();
}

void ReceivePath::OnRxQuiet() {
  Pause(rxDarkTimer_);
  link_.screen.SetLamp(Lamp::kRx, false);
}

bool ReceivePath::CheckSilence() {
  const platform::Tick now = link_.loop.TickCount();
  if (!LimitPassed(now, lastLinkActivity_, kSilentSecondMs)) return false;
  // A frame still coming in (a long one at a low speed) is given time; bytes
  // that belong to no frame are no reason to wait.
  const BuildProfile& profile = link_.profile;
  if (lexer_.InFrame() && !LimitPassed(now, lexer_.lastByteTime(), profile.silentSecondByteGapMs)) return false;

  link_.DebugRecord(PbxLink::kDebugFromPbx, &kDebugSilentSecond, 1);
  link_.capture.SilentSecond(static_cast<std::uint8_t>(silenceCount_ + 1));
  ++link_.counters.silentSeconds;
  link_.mirror.NoteLinkLost();
  link_.serial.ReopenSerialPort();
  link_.tx.StartDrainTimer();
  lastLinkActivity_ = now;
  if (silenceCount_ != 0 || profile.ackEverySilentSecond) link_.tx.QueueAck(TransmitQueue::kNak);
  ++silenceCount_;
  if (silenceCount_ % 4 != 0) return true;

  link_.DebugRecord(PbxLink::kDebugFromPbx, &kDebugLinkReset, 1);
  ResetPbxLink();
  link_.tx.StartDrainTimer();
  if (!LinkDown()) {
    linkDownTimer_ = link_.loop.SetTimer(kLinkDownPeriodMs, [this] { OnLinkDownTimer(); });
    ++link_.counters.linkLosses;
    linkLostAt_ = now;
    // A port that does not open has said so itself; this is a PBX that
    // stopped answering on an open one.
    linkLossLogged_ = link_.serial.IsOpen();
    if (linkLossLogged_)
      platform::LogWarning("PBX link lost: nothing from the PBX on " +
                         link_.serial.device().DescribePort(link_.serial.portName()) + " for " +
                         std::to_string(silenceCount_) + " s; the port is reopened and the PBX probed every second");
    if (profile.clearLinesOnLinkDown) {
      for (int line = 0; line < profile.initialisedLines; ++line) link_.stream.ClearLine(static_cast<std::uint8_t>(line));
    }
  }
  // The older build opens the burst with 0xE8 bytes; the rest is 0xFE in
  // both, so no byte of it is left to chance.
  std::array<std::uint8_t, kFlushBytes> burst;
  burst.fill(TransmitQueue::kNak);
  const int leading = std::clamp(profile.burstLeadingE8, 0, kFlushBytes);
  std::fill_n(burst.begin(), leading, kBurstLead);
  link_.tx.WriteFlush(burst.data(), kFlushBytes);
  SendProbe();

  if (silenceCount_ > kSilenceAlarmCount) {
    silenceCount_ = 0;
    link_.events.BroadcastAppMessage(msg::kStatus, 1, &status::kLinkLost);
    link_.screen.Beep(platform::BeepKind::kQuestion);
    link_.screen.ShowMainWindowNormal();
  }
  return true;
}

void ReceivePath::OnLinkDownTimer() {
  if (!linkDownPhase_) {
    ResetPbxLink();
    if (link_.serial.IsOpen()) {
      SendProbe();
      link_.tx.DrainPbxQueue();  // now, not at a tick of its own
    }
    link_.screen.SetLamp(Lamp::kErro, true);
  } else {
    link_.screen.SetLamp(Lamp::kErro, false);
  }
  linkDownPhase_ = !linkDownPhase_;
}

void ReceivePath::ResetPbxLink() {
  link_.capture.LinkReset();
  ++link_.counters.linkResets;
  link_.serial.ReopenSerialPort();
  link_.stream.eventSeqSynced = false;
  link_.tx.ResetForLink();
  lexer_.Abandon();
}

}  // namespace vorn
