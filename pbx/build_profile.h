#pragma once
#include <cstdint>

namespace vorn {

// What tells the two server builds apart. Both programs are the same code;
// each executable picks its profile, and every place where the older build
// behaves differently reads one row of it. Nothing else in the code base
// asks which build it is: to find every difference, read this file and the
// uses of its rows.
struct BuildProfile {
  // ---- Identity.
  const char* executable;    // "vorn53"; also names its terms text, terms_<executable>.txt
  const char* versionText;   // the program's version label
  const char* caption;       // main window title, also the single-instance key
  const char* settingsFile;  // in the Windows directory
  const char* alarmDetail;   // caption detail of the error and deactivation alarms
  bool raiseWindowOnCreate;  // the older build brings its window to the front

  // ---- Capacity: the older PBX has fewer lines.
  int lineRecords;                   // LineTable records in use
  int initialisedLines;              // records 0..n-1 cleared at start and on link loss
  std::uint8_t highestEventLine;     // event records for lines 1..n are applied
  std::uint8_t highestCommandLine;   // commands 0x23, 0x2C, 0x50
  std::uint8_t highestTrunkLine;     // ClearLine's state-3 rule, pick-up key forms, 0x73, supervision
  std::uint8_t holdRetrievalLines;   // records searched by command 0x2A

  // ---- What the older build does not have.

  // Table-write confirmations (type 24) come from the deferred-reply thread
  // about 100 ms after the acknowledgement; without it, at once, inside the
  // transmit drain.
  bool deferredReplyThread;
  // Command 0x46 (a PBX command sent as party p, [0x04, p, own, bytes]) exists.
  bool hasCommand46;
  // Each connection records the extensions it initialized (initExtension,
  // fullInitSent), the mirror records extensionInitSent and the queue
  // queueInitSent.
  bool recordsInitializedExtensions;
  // An application that leaves is cleaned up after: its extension's
  // supervision switched off, the mode set, the after-removal check 1 s
  // later. Without it, only the standing requests nobody else holds are
  // cancelled, at once.
  bool cleansUpAfterRemoval;
  // The PBX's groups (type 4) are forwarded as application message 27 and
  // the two bytes of its type 26 kept as msg26Data, and both are part of
  // the log-on answer. Without it, type 4 is only stored, message 28 still
  // carries each type 26 as it comes but keeps nothing, and the log-on
  // answer has neither 27 nor 28.
  bool forwardsStoredTables;
  // A link loss or a given-up frame sets reinitRequired, so that the PBX's
  // next report-in (type 18) re-sends the initialization mode; the 0x8A
  // answer re-sends the mode and re-initializes extensions.
  bool reinitAfterLinkLoss;

  // ---- What the older build does differently.

  // Party 95, the queue extension, is driven by feature digits rather than
  // supervised: 0x41 [95] is ignored in modes 2 and 4, state 3 of 95 is
  // answered with 0xFE/0xFD, type 3 initializes 95 and type 26 and every
  // fifth type 106 re-send the mode; the queue neither initializes nor
  // releases 95's supervision.
  bool queueExtensionByFeatureDigits;
  // Commands 0x40, 0x41 and 0x45 only send [0x1E, x, p], after the same
  // lock check: no record of the initialized extension.
  bool plainPartySupervision;
  // Command 0x28 sends the digit 0 as 10 (the key the PBX reads as zero);
  // the older build sends it as received.
  bool digitZeroAsTen;
  // Command 0x54's wait for the line to ring.
  std::uint32_t handOnWaitMs;
  // The hold and park supervision: the newer form watches the holder's state
  // between the keys and refreshes the flags by time; the older one waits a
  // fixed 100 ms, hangs 95 up after it, re-sends the mode for 95 and reads
  // the flags every seventh run.
  bool olderHoldParkForm;
  // Line record kinds 2, 8, 10 and 16, and the party status list's state
  // 0x4B for the server's own extension, in the older PBX's meaning.
  bool olderLineRecordForms;
  // PBX message types 3, 4, 18, 26 and 106 in the older PBX's meaning
  // (type 18 sets ownExtension from its header; 106 is counted). This row:
  // type 3 reads the flag table in every mode, type 106 reaches no
  // application; the rest of those forms are forwardsStoredTables (4, 26)
  // and queueExtensionByFeatureDigits (3, 26, 106).
  bool olderMessageForms;

  // Receive and link supervision: a silent second needs this long since the
  // last byte.
  std::uint32_t silentSecondByteGapMs;
  // The acknowledgement byte 0xFE is queued at every silent second, the
  // first included (else from the second on).
  bool ackEverySilentSecond;
  // The lines are cleared when the link-down timer starts.
  bool clearLinesOnLinkDown;
  // The burst written straight to the port opens with this many 0xE8
  // bytes; the rest of its 1000 bytes are 0xFE.
  int burstLeadingE8;
  // The transmit drain polls the receive side while a frame is in flight;
  // without it the port's read watch (or, for a port without one, the
  // receive path's 10 ms read poll) reads the PBX. A full ring on the GUI
  // thread refuses the frame in both.
  bool drainPollsReceive;

  // The application watchdog lets mode 3 stand for R × 500 ms only, then
  // falls back to mode 0.
  bool modeThreeFallsBackToZero;
  // At exit with the link up, mode 3 is sent when the mode is 2 (the older
  // build: when it is 2 or 4).
  bool modeThreeAtExitFromMode4;
};

extern const BuildProfile kVorn53;
extern const BuildProfile kVorn31;

}  // namespace vorn
