#pragma once
#include <cstdint>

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
  static constexpr std::uint8_t kNotice = 0;
  static constexpr std::uint8_t kEvents = 1;
  static constexpr std::uint8_t kText = 2;
  static constexpr std::uint8_t kExtensionTable = 3;
  static constexpr std::uint8_t kGroupTable = 4;
  static constexpr std::uint8_t kClock = 5;
  static constexpr std::uint8_t kConfiguration = 7;
  static constexpr std::uint8_t kTableAnswer = 9;
  static constexpr std::uint8_t kDataAnswer = 10;
  static constexpr std::uint8_t kDisplay = 13;
  static constexpr std::uint8_t kByteNotice = 14;
  static constexpr std::uint8_t kPairNotice = 15;
  static constexpr std::uint8_t kReportIn = 18;
  static constexpr std::uint8_t kPairState = 26;
  static constexpr std::uint8_t kKeepAlive = 27;
  static constexpr std::uint8_t kFirstPartyAnswer = 101;
  static constexpr std::uint8_t kLastPartyAnswer = 105;
  static constexpr std::uint8_t kPartyNotice = 106;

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

  // CRC-16/KERMIT digest of the access password, from [Ramal] "Chave";
  // -1 while none is stored, until the PBX's configuration gives a default.
  std::int32_t accessDigest = -1;

 private:
  void HandleNotice(const std::uint8_t* data, std::uint16_t length);
  void HandleExtensionTable(const std::uint8_t* data, std::uint16_t length);
  void HandleGroupTable(const std::uint8_t* data, std::uint16_t length);
  void HandleConfiguration(const std::uint8_t* data, std::uint16_t length);
  void HandleTableAnswer(const std::uint8_t* data, std::uint16_t length);
  void HandleDisplay(const std::uint8_t* data, std::uint16_t length);
  void HandleReportIn();
  void Broadcast(std::uint8_t type, std::uint16_t length, const std::uint8_t* payload);

  PbxLink& link_;
};

// (v / 10) x 16 + v mod 10, for v in 0-99.
std::uint8_t ToBcd(int v);

}  // namespace vorn
