#pragma once
#include <array>
#include <cstdint>

#include "pbx/protocol_codes.h"

namespace vorn {

class PbxLink;

// Every good frame from the PBX carries one message: a type byte and its
// data. The receive parser hands each one here after its acknowledgement
// has been decided and before it is sent. The message either updates the
// mirror, goes to the event-stream decoder, synchronizes the clocks, stores
// one of the PBX's tables, brings the initialization mode back after a link
// loss, or is passed on to the applications.
//
// A message shorter than the fixed layout of its type is ignored as a whole:
// nothing is read past its end and no table is left half old, half new.
// Types without a handling (6, 8, 11, 12, 16, 17, 19-25, 28-100, 107 and
// up) are acknowledged and otherwise ignored.
//
// GUI thread only; one pass, fixed-size copies, no allocation.
class Interpreter {
 public:
  // PBX message types.
  static constexpr std::uint8_t kNotice = code::pbxmsg::kNotice;
  static constexpr std::uint8_t kEvents = code::pbxmsg::kEvents;
  static constexpr std::uint8_t kText = code::pbxmsg::kText;
  static constexpr std::uint8_t kExtensionTable = code::pbxmsg::kExtensionTable;
  static constexpr std::uint8_t kGroupTable = code::pbxmsg::kGroupTable;
  static constexpr std::uint8_t kClock = code::pbxmsg::kClock;
  static constexpr std::uint8_t kConfiguration = code::pbxmsg::kConfiguration;
  static constexpr std::uint8_t kTableAnswer = code::pbxmsg::kTableAnswer;
  static constexpr std::uint8_t kDataAnswer = code::pbxmsg::kDataAnswer;
  static constexpr std::uint8_t kDisplay = code::pbxmsg::kDisplay;
  static constexpr std::uint8_t kByteNotice = code::pbxmsg::kByteNotice;
  static constexpr std::uint8_t kPairNotice = code::pbxmsg::kPairNotice;
  static constexpr std::uint8_t kReportIn = code::pbxmsg::kReportIn;
  static constexpr std::uint8_t kPairState = code::pbxmsg::kPairState;
  static constexpr std::uint8_t kKeepAlive = code::pbxmsg::kKeepAlive;
  static constexpr code::Range kPartyAnswer = code::pbxmsg::kPartyAnswer;
  static constexpr std::uint8_t kPartyNotice = code::pbxmsg::kPartyNotice;

  // Fixed data sizes (after the type byte).
  static constexpr std::uint16_t kClockBytes = 8;
  static constexpr std::uint16_t kDisplayBytes = 25;

  // The PBX clock is taken only from September 2002 up to year byte 90;
  // anything else means it was never set.
  static constexpr std::uint8_t kEarliestYear = 2;
  static constexpr std::uint8_t kEarliestMonth = 9;
  static constexpr std::uint8_t kLatestYear = 90;

  explicit Interpreter(PbxLink& link);

  // msg[0] the type, msg[1..n-1] the data; n is 1..1505.
  void DispatchPbxMessage(const std::uint8_t* msg, std::uint16_t n);

  // The type-5 handling: c = second, minute, hour, day, month, (unused),
  // year - 2000, day of week + 1, as plain numbers. The clocks agree when
  // they differ at most in the seconds; a PBX date in the accepted range
  // sets the PC's clock; one outside it gets the PC's time written back.
  // Applications see the record as received either way.
  void SyncClock(const std::uint8_t* c, std::uint16_t length);
  // The PBX clock as it last came (the record above), for the status page.
  std::array<std::uint8_t, kClockBytes> lastClock{};
  bool clockSeen = false;

  // CRC-16/KERMIT digest of the access password, from [Ramal] "Chave";
  // -1 while none is stored, until the PBX's configuration gives a default.
  std::int32_t accessDigest = -1;

  // The older build's count of type-106 notices in the queue modes since
  // the last report-in (type 18) or mode re-send.
  static constexpr int kPartyNoticesPerModeResend = 5;
  int partyNoticeCount = 0;

 private:
  void HandleNotice(const std::uint8_t* data, std::uint16_t length);
  void HandleExtensionTable(const std::uint8_t* data, std::uint16_t length);
  void HandleGroupTable(const std::uint8_t* data, std::uint16_t length);
  void HandleConfiguration(const std::uint8_t* data, std::uint16_t length);
  void HandleTableAnswer(const std::uint8_t* data, std::uint16_t length);
  void HandleDisplay(const std::uint8_t* data, std::uint16_t length);
  void HandleReportIn();
  void HandlePairState(const std::uint8_t* data, std::uint16_t length);
  void HandlePartyNotice(const std::uint8_t* data, std::uint16_t length);
  void Broadcast(std::uint8_t type, std::uint16_t length, const std::uint8_t* payload);

  PbxLink& link_;
};

// (v / 10) x 16 + v mod 10, for v in 0-99.
std::uint8_t ToBcd(int v);

}  // namespace vorn
