#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_codes.h"

namespace vorn::sim {

// The two PBX families the server's builds serve: the newer one (64 lines in
// the server's table) and the older, smaller one (46 lines, trunks up to
// line 32), whose server reads some line records differently.
enum class PbxFamily : std::uint8_t { kNewer, kOlder };
const char* FamilyName(PbxFamily family);  // "newer", "older"
bool ParseFamily(std::string_view text, PbxFamily& out);

// The simulated PBX's tables: what it reports on the mode command and what
// the server reads and writes. Loaded from a small text file (see
// ParseSimConfig and sim/pbx.conf) over the built-in default.
struct SimConfig {
  static constexpr std::size_t kExtensions = 96;
  static constexpr std::size_t kGroups = 8;
  static constexpr std::size_t kGroupRowSize = 16;
  static constexpr std::size_t kGroupMembers = 15;
  static constexpr std::size_t kRecordSize = 39;
  static constexpr std::size_t kCodeOffset = 13;      // two bytes, four packed digits
  static constexpr std::size_t kFeatureOffset = 26;   // feature k at 26 + k, k = 1..9
  static constexpr std::size_t kOwnOffset = 38;
  static constexpr std::uint8_t kFirstGroupParty = party::kHuntGroupRange.first;
  static constexpr std::uint8_t kTableAttendantClass = table::kAttendantClass;
  static constexpr std::uint8_t kTableExtensionFlags = table::kExtensionFlags;
  static constexpr std::size_t kMaxTable = 1400;       // a type-9 answer must fit one message
  static constexpr std::size_t kMaxSpecialLines = 32;

  // Lines that carry calls: 1 to LastLine() (line 0 never); outgoing calls
  // take trunk lines 1 to LastTrunkLine().
  static constexpr int kNewerLastLine = 62, kNewerLastTrunkLine = 46;
  static constexpr int kOlderLastLine = 45, kOlderLastTrunkLine = 32;

  PbxFamily family = PbxFamily::kNewer;
  std::uint8_t own = 17;
  bool ownGiven = false;  // the file named one
  std::array<std::uint8_t, kExtensions * 2> numbering{};   // message type 3
  std::array<std::uint8_t, kRecordSize> record{};          // message type 7
  std::array<std::uint8_t, kGroups * kGroupRowSize> groups{};  // message type 4
  std::array<std::uint8_t, kExtensions> attendantClass{};  // table 0x83
  std::array<std::uint8_t, kExtensions> extensionFlags{};  // table 0x8A
  std::vector<std::uint8_t> specialLines;                  // line numbers, 1..LastLine()
  // Further tables by code, answered to reads as they stand.
  struct Table {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> data;
  };
  std::vector<Table> tables;

  int LastLine() const { return family == PbxFamily::kOlder ? kOlderLastLine : kNewerLastLine; }
  int LastTrunkLine() const { return family == PbxFamily::kOlder ? kOlderLastTrunkLine : kNewerLastTrunkLine; }
  // The dial digit (1..10, 10 = "0") that reaches feature k (1..9).
  std::uint8_t FeatureDigit(int k) const { return record[kFeatureOffset + k]; }
  // The group row of hunt group g (0..7): byte 0 the member count, then up to 15 party codes (0xFF = none).
  const std::uint8_t* GroupRow(int g) const { return groups.data() + g * kGroupRowSize; }
  bool IsGroupMember(int g, std::uint8_t party) const;
  // The four digits (1..10 each) of extension i; false when it has none.
  bool NumberOf(std::size_t ext, std::uint8_t (&digits)[4]) const;
  // "2017", or "" for an entry without a plain number.
  std::string NumberText(std::size_t ext) const;
  // The extension whose number is these four digits (1..10 each); -1 if none.
  int FindExtension(const std::uint8_t* digits) const;
  Table* FindTable(std::uint8_t code);
  const Table* FindTable(std::uint8_t code) const;
};

// Extensions 0-95 numbered 2000-2095; feature digits 1:2 (extension
// numbers), 2:5 (hunt groups), 3:3, 4:4, 5:6, 6:0 (outside line), 7:8, 8:9,
// 9:1 (start dialling); code 1234; own extension 17; four hunt groups;
// extensions 10 and 11 attendant positions; no extension initialized. The
// tables are the same in both families; the family sets the lines.
SimConfig DefaultSimConfig(PbxFamily family = PbxFamily::kNewer);

// Applies a configuration text to `config` (normally the default), line by
// line. Returns false with "line N: ..." in `error` at the first bad line;
// `config` may then hold the lines before it.
bool ParseSimConfig(std::string_view text, SimConfig& config, std::string& error);

// Digit text ('0'-'9') to digit codes (1..10); false on any other character.
bool DigitsFromText(std::string_view text, std::vector<std::uint8_t>& out);
char DigitChar(std::uint8_t code);  // 10 -> '0', 1..9 -> '1'..'9', else ' '

}  // namespace vorn::sim
