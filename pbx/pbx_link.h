#pragma once
#include <cstdint>
#include <memory>

#include "codes/debug_records.h"
#include "pbx/build_profile.h"
#include "pbx/event_stream.h"
#include "pbx/init_mode.h"
#include "pbx/interpreter.h"
#include "pbx/link_capture.h"
#include "pbx/link_counters.h"
#include "pbx/mirror.h"
#include "pbx/pbx_events.h"
#include "pbx/receive_path.h"
#include "pbx/screen.h"
#include "pbx/serial_port.h"
#include "pbx/settings.h"
#include "pbx/transmit_queue.h"
#include "platform/event_loop.h"
#include "platform/local_clock.h"
#include "platform/serial_device.h"

namespace vorn {

// The PBX link: serial port, transmit queue, receive path and supervision,
// the state mirror, the initialization mode, the interpreter and the event
// stream, as one object that start-up creates once, on the GUI thread, and
// that lives as long as the process. Every record of the link is a member
// of it or of its parts; nothing is global.
//
// Start-up, in this order (the shell's other steps in between):
//   SetGuardBytes()        process start, after the single-instance check
//   ResetMirror()          main window initialisation, after the terms
//   ClearReentryFlags()    first of the start-up (mode4Requested)
//   InitializeTables()     the tables' initial values
//   rx.StartSupervision()  the link's deadlines (second of the start-up's timers)
//   StartModeTimer()       the third of the start-up's timers
//   SetStartValues()       the link's initial values
//   OpenSerialPort()       (a failure shows its alarm; start-up goes on)
//   mirror.attendantList   with the settings read ([PABX] "Atendedores")
//   ApplyStoredMode()      after the listener and the side channels
//   ClearLinkDownPhase()   last, after the lamps go dark
// While running, the link wakes for its own deadlines and for the port's
// bytes; nothing needs to poll it.
// Shutdown, in this order:
//   if (IsLinkUp()) { LowerModeForExit(); then, with the loop running, up to
//                     3000 ms for IsTransmitQueueEmpty() }
//   StopTimers();
//   CloseSerialPort();
//
// The application side reaches the parts directly: tx (the transmit API:
// SendPbxCommand, SendPbxKey, SendPbxKey2, SendPbxKeysFor, ...), init
// (SetInitMode, initMode, mode4Requested, initModeTime, extensionInitSent,
// SetPendingQuery), mirror (tables, look-ups, SetExtensionState, locks).
class PbxLink {
 public:
  PbxLink(platform::EventLoop& loop, Settings& settings, Screen& screen, PbxEvents& events,
          platform::LocalClock& clock, std::unique_ptr<platform::SerialDevice> device, const BuildProfile& profile);
  ~PbxLink();
  PbxLink(const PbxLink&) = delete;
  PbxLink& operator=(const PbxLink&) = delete;

  // --- Start-up. ---
  // The eight guard bytes around the link's buffers to 0x55.
  void SetGuardBytes();
  // Zeroes the party records and the lines cleared at start; parties get
  // lock 0xBB and on-idle action 0xEE.
  void ResetMirror() { mirror.ResetMirror(); }
  // mode4Requested cleared.
  void ClearReentryFlags();
  // LineTable and ExtensionStateTable in their initial values.
  void InitializeTables() { mirror.InitializeTables(); }
  // The 5 s timer that re-applies the stored mode until the PBX tables load.
  void StartModeTimer() { init.StartTimer(); }
  // Drain and link-down timers not running, ownExtension 0xFC,
  // lastLinkActivity now, silenceCount 0, initMode 0,
  // resyncHoldoff 0, no pending table query.
  void SetStartValues();
  int OpenSerialPort() { return serial.OpenSerialPort(); }
  int LoadAttendantList(const std::string& text) { return mirror.LoadAttendantList(text); }
  // [Ramal] "Modo Inicialização" (default "2") applied with SetInitMode.
  void ApplyStoredMode() { init.ApplyStoredMode(); }
  void ClearLinkDownPhase() { rx.ClearLinkDownPhase(); }

  // --- Running. ---
  void PollPbxReceive() { rx.PollPbxReceive(); }
  void SetInitMode(std::uint8_t mode) { init.SetInitMode(mode); }

  // --- Shutdown. ---
  // The link is up while the link-down timer is not running.
  bool IsLinkUp() const { return !rx.LinkDown(); }
  // Mode 2: the PBX gets mode 3; the stored mode text stays as it was.
  void LowerModeForExit() {
    capture.Shutdown();
    init.LowerModeForExit();
  }
  bool IsTransmitQueueEmpty() const { return tx.IsEmpty(); }
  // The supervision stopped; drain, receive path, link-down, mode re-apply
  // and table-read timers given up; a worker waiting for room in the ring
  // is released.
  void StopTimers();
  // Closes the port; later reopen requests do nothing. A capture of the
  // link ends here.
  void CloseSerialPort();

  // --- Guard bytes, in the order they are tested. ---
  // n = 1..8 ("Flag1".."Flag8").
  std::uint8_t& GuardByte(int n);
  // The first guard byte (1..8) that no longer holds 0x55, 0 when all hold.
  int FirstDamagedGuardByte();

  // --- The debug port's records of the link. ---
  static constexpr std::uint8_t kDebugFromPbx = code::debug::kFromPbx;  // what came from the PBX, link events
  static constexpr std::uint8_t kDebugToPbx = code::debug::kToPbx;      // what the server sent
  // Sends one record to the debug client, when one is connected.
  void DebugRecord(std::uint8_t type, const std::uint8_t* data, std::size_t n);

  bool OnLoopThread() const { return loop.OnLoopThread(); }

  platform::EventLoop& loop;
  Settings& settings;
  Screen& screen;
  PbxEvents& events;
  platform::LocalClock& clock;
  const BuildProfile& profile;

  LinkCounters counters;
  // Before the parts that record into it, so it outlives them.
  LinkCapture capture;
  SerialPort serial;
  TransmitQueue tx;
  ReceivePath rx;
  Mirror mirror;
  InitMode init;
  Interpreter interpreter;
  EventStream stream;
};

}  // namespace vorn
