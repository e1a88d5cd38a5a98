#pragma once
#include <cstddef>
#include <cstdint>

namespace vorn {

class PbxLink;

// The PBX's event records (message type 1): line and party changes that
// keep the mirror current, with a sequence number inside the stream that
// lets the server notice lost messages and ask for the PBX's state again.
//
// A type-1 message is a plain run of records; the first byte says which:
//   0x00-0x3F              1      line clear (line = low 6 bits)
//   0x40-0x7F              6      short line record
//   0xC0-0xFF              7 + n  long line record (n in byte 6)
//   0x90                   list   line reset list, ended by 0xEE
//   0xA0                   list   special line list, ended by 0xEE
//   0xB0 s / 0xB1 s        2      sequence set / sequence check
//   other 0x80-0xBF        list   party status list, ended by 0xBB
// Line record: [0] 0x40/0xC0 + line, [1..3] parties, [4] extra party,
// [5] kind 0-20, [6] n; long form only: [7] attrA, [8] attrB, [9] lineInfo,
// [10] digit count, [11..20] packed digits.
//
// Bytes from the PBX are not trusted: a record that would reach past the end
// of the message (a list without its end byte, a long record whose n runs
// over) is not applied and ends the walk, since nothing after it can be
// found. A long record fills only the fields its n bytes carry; a short
// record carries none of them, so attributes, lineInfo and digits keep what
// the line held. Lines beyond the build's table are ignored. The older build
// reads the kinds 2, 8, 10 and 16 in its PBX's meaning.
//
// GUI thread only; one pass, no allocation.
class EventStream {
 public:
  // The message buffer of the line list that applications receive.
  static constexpr int kResetListRoom = 52;
  static constexpr std::uint32_t kResyncHoldoffMessages = 20;
  static constexpr std::size_t kShortRecordBytes = 6;
  static constexpr std::size_t kLongRecordHeader = 7;
  // Bytes 0-20: the most of a line record that is ever read.
  static constexpr std::size_t kRecordFields = 21;

  explicit EventStream(PbxLink& link);

  // Decodes one type-1 message (its data, without the type byte).
  void DecodeEventMessage(const std::uint8_t* data, std::uint16_t length);

  // Forgets the call on a line: its parties that are still on it go idle,
  // the slots empty, and a trunk line that was in a call state stays busy
  // (3). Applications see the change when the state changed.
  void ClearLine(std::uint8_t line);

  // Applies one line record of `length` bytes (6 for the short form, 7 + n
  // for the long one) to its line. 1 when the line changed in a way the
  // applications must see.
  int UpdateLine(const std::uint8_t* record, std::size_t length);

  std::uint8_t eventSeqExpected = 0;
  bool eventSeqSynced = false;     // cleared by link resets and port opens
  std::uint32_t resyncHoldoff = 0;  // messages to pass before re-arming

 private:
  // The walk over one message's records; true when one of them set the
  // sequence (the start of the PBX's whole state).
  bool ApplyRecords(const std::uint8_t* data, std::uint16_t length);
  // Each returns the record's length, or 0 when it runs past `length`.
  std::size_t LineResetList(const std::uint8_t* rec, std::size_t avail, std::uint8_t endByte);
  std::size_t SpecialLineList(const std::uint8_t* rec, std::size_t avail, std::uint8_t endByte);
  std::size_t PartyStatusList(const std::uint8_t* rec, std::size_t avail, std::uint8_t endByte);
  void SequenceCheck(std::uint8_t s);

  PbxLink& link_;
};

}  // namespace vorn
