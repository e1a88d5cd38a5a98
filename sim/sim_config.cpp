#include "sim/sim_config.h"

#include <cstdio>

#include "sim/traffic_record.h"

namespace vorn::sim {

namespace {

constexpr std::uint8_t kNoMember = party::kNoParty;

// A '#' ends the line even inside a word, so "12#x" gives just "12". The words are views into
// `line`, so its text must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Decimal unless prefixed 0x, so "010" is ten and a bare "0x" fails on its 'x'. `out` is written
// only on success, which lets callers preset a default.
bool Number(std::string_view s, unsigned max, unsigned& out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s.size() > 8) return false;
  unsigned v = 0;
  for (const char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = v * static_cast<unsigned>(base) + d;
    // Tested after each digit, so v is within max before the next multiplication and cannot wrap
    // for the small limits used here.
    if (v > max) return false;
  }
  out = v;
  return true;
}

// "I" or "I-J", extension indexes.
bool Range(std::string_view s, unsigned& first, unsigned& last) {
  const std::size_t dash = s.find('-');
  if (dash == std::string_view::npos) {
    if (!Number(s, SimConfig::kExtensions - 1, first)) return false;
    last = first;
    return true;
  }
  // A reversed range such as "20-10" is refused; callers rely on first <= last for their loops and
  // for b - a.
  return Number(s.substr(0, dash), SimConfig::kExtensions - 1, first) &&
         Number(s.substr(dash + 1), SimConfig::kExtensions - 1, last) && first <= last;
}

// The words from `from` on are joined before decoding, so spaces may fall anywhere in the hex,
// even between the two digits of a byte.
bool HexWords(const std::vector<std::string_view>& w, std::size_t from, std::vector<std::uint8_t>& out) {
  std::string joined;
  for (std::size_t i = from; i < w.size(); ++i) joined.append(w[i]);
  out.resize(joined.size() / 2 + 1);
  std::size_t n = 0;
  if (!ParseHex(joined, out.data(), out.size(), n)) return false;
  out.resize(n);
  return true;
}

// Each digit code must fit four bits: 2017 arrives as 2, 10, 1, 7 and becomes 0x2A 0x17.
void PackFour(const std::uint8_t* d, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(d[0] << 4 | d[1]);
  out[1] = static_cast<std::uint8_t>(d[2] << 4 | d[3]);
}

// g counts from 0. The caller must keep members to kGroupMembers, since the count byte takes the
// full size while the row stores no more than 15.
void SetGroup(SimConfig& c, int g, const std::vector<std::uint8_t>& members) {
  std::uint8_t* row = c.groups.data() + g * SimConfig::kGroupRowSize;
  row[0] = static_cast<std::uint8_t>(members.size());
  for (std::size_t i = 0; i < SimConfig::kGroupMembers; ++i) row[1 + i] = i < members.size() ? members[i] : kNoMember;
}

}  // namespace

// Empty text succeeds with no digits, so callers that need four check the length themselves. On
// failure `out` holds the digits before the bad character.
bool DigitsFromText(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    out.push_back(c == '0' ? 10 : static_cast<std::uint8_t>(c - '0'));
  }
  return true;
}

char DigitChar(std::uint8_t code) {
  if (code == 10) return '0';
  if (code >= 1 && code <= 9) return static_cast<char>('0' + code);
  return ' ';
}

bool SimConfig::IsGroupMember(int g, std::uint8_t party) const {
  const std::uint8_t* row = GroupRow(g);
  // Scans all the slots after the count byte without consulting it, so unused slots must hold
  // kNoMember; the bound on `party` keeps that filler from matching.
  for (std::size_t i = 1; i < kGroupRowSize; ++i)
    if (row[i] == party && party < kExtensions) return true;
  return false;
}

bool SimConfig::NumberOf(std::size_t ext, std::uint8_t (&digits)[4]) const {
  if (ext >= kExtensions || numbering[ext * 2] == access::kNoNumberMark) return false;
  const std::uint8_t hi = numbering[ext * 2], lo = numbering[ext * 2 + 1];
  digits[0] = hi >> 4;
  digits[1] = hi & 0x0F;
  digits[2] = lo >> 4;
  digits[3] = lo & 0x0F;
  for (const std::uint8_t d : digits)
    if (d < 1 || d > 10) return false;
  return true;
}

std::string SimConfig::NumberText(std::size_t ext) const {
  std::uint8_t d[4];
  if (!NumberOf(ext, d)) return {};
  return {DigitChar(d[0]), DigitChar(d[1]), DigitChar(d[2]), DigitChar(d[3])};
}

int SimConfig::FindExtension(const std::uint8_t* digits) const {
  std::uint8_t packed[2];
  PackFour(digits, packed);
  for (std::size_t i = 0; i < kExtensions; ++i)
    if (numbering[i * 2] == packed[0] && numbering[i * 2 + 1] == packed[1] && packed[0] != access::kNoNumberMark) return static_cast<int>(i);
  return -1;
}

// The pointer goes into the `tables` vector, so adding a table may invalidate it.
SimConfig::Table* SimConfig::FindTable(std::uint8_t code) {
  for (Table& t : tables)
    if (t.code == code) return &t;
  return nullptr;
}

const SimConfig::Table* SimConfig::FindTable(std::uint8_t code) const {
  for (const Table& t : tables)
    if (t.code == code) return &t;
  return nullptr;
}

const char* FamilyName(PbxFamily family) { return family == PbxFamily::kOlder ? "older" : "newer"; }

bool ParseFamily(std::string_view text, PbxFamily& out) {
  if (text == "newer")
    out = PbxFamily::kNewer;
  else if (text == "older")
    out = PbxFamily::kOlder;
  else
    return false;
  return true;
}

SimConfig DefaultSimConfig(PbxFamily family) {
  SimConfig c;
  c.family = family;
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) {
    const unsigned n = 2000 + static_cast<unsigned>(i);
    const std::uint8_t d[4] = {static_cast<std::uint8_t>(n / 1000), static_cast<std::uint8_t>(n / 100 % 10 ? n / 100 % 10 : 10),
                               static_cast<std::uint8_t>(n / 10 % 10 ? n / 10 % 10 : 10), static_cast<std::uint8_t>(n % 10 ? n % 10 : 10)};
    PackFour(d, c.numbering.data() + i * 2);
  }
  // The code 1234, packed.
  const std::uint8_t code[4] = {1, 2, 3, 4};
  PackFour(code, c.record.data() + SimConfig::kCodeOffset);
  const std::uint8_t features[9] = {2, 5, 3, 4, 6, 10, 8, 9, 1};
  for (int k = 1; k <= 9; ++k) c.record[SimConfig::kFeatureOffset + k] = features[k - 1];
  c.record[SimConfig::kOwnOffset] = c.own;
  for (int g = 0; g < static_cast<int>(SimConfig::kGroups); ++g) SetGroup(c, g, {});
  SetGroup(c, 0, {20, 21, 22, 23});
  SetGroup(c, 1, {30, 31, 32, 33});
  SetGroup(c, 2, {40, 41});
  SetGroup(c, 3, {10, 11});
  c.attendantClass[10] = 1;
  c.attendantClass[11] = 1;
  return c;
}

bool ParseSimConfig(std::string_view text, SimConfig& c, std::string& error) {
  std::size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::vector<std::string_view> w = Words(line);
    if (w.empty()) continue;
    const auto fail = [&](const char* what) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "line %zu: %s", lineNo, what);
      error = buf;
      return false;
    };
    unsigned a = 0, b = 0, v = 0;
    const std::string_view key = w[0];
    if (key == "own") {
      if (w.size() != 2 || !Number(w[1], 255, v)) return fail("own N (0-255)");
      c.own = static_cast<std::uint8_t>(v);
      c.ownGiven = true;
      c.record[SimConfig::kOwnOffset] = c.own;
    } else if (key == "ext") {
      if (w.size() < 3 || !Range(w[1], a, b)) return fail("ext I[-J] NUMBER|none|special F1|F2|FA|FC|FD");
      if (w[2] == "none" && w.size() == 3) {
        for (unsigned i = a; i <= b; ++i) c.numbering[i * 2] = access::kNoNumberMark, c.numbering[i * 2 + 1] = 0;
      } else if (w[2] == "special" && w.size() == 4) {
        unsigned code = 0;
        if (w[3] == "F1") code = access::kAccess71;
        else if (w[3] == "F2") code = access::kAccess72;
        else if (w[3] == "FA") code = access::kAccess58;
        else if (w[3] == "FC") code = access::kAccess77;
        else if (w[3] == "FD") code = access::kAccess77Alt;
        else return fail("special code F1, F2, FA, FC or FD");
        for (unsigned i = a; i <= b; ++i)
          c.numbering[i * 2] = access::kNoNumberMark, c.numbering[i * 2 + 1] = static_cast<std::uint8_t>(code);
      } else {
        std::vector<std::uint8_t> d;
        if (w.size() != 3 || w[2].size() != 4 || !DigitsFromText(w[2], d)) return fail("extension number of four digits");
        unsigned n = 0;
        Number(w[2], 9999, n);
        if (n + (b - a) > 9999) return fail("numbers run past 9999");
        for (unsigned i = a; i <= b; ++i) {
          const unsigned m = n + (i - a);
          const std::uint8_t digits[4] = {static_cast<std::uint8_t>(m / 1000 ? m / 1000 : 10),
                                          static_cast<std::uint8_t>(m / 100 % 10 ? m / 100 % 10 : 10),
                                          static_cast<std::uint8_t>(m / 10 % 10 ? m / 10 % 10 : 10),
                                          static_cast<std::uint8_t>(m % 10 ? m % 10 : 10)};
          PackFour(digits, c.numbering.data() + i * 2);
        }
      }
    } else if (key == "code") {
      std::vector<std::uint8_t> d;
      if (w.size() != 2 || w[1].size() != 4 || !DigitsFromText(w[1], d)) return fail("code DDDD (four digits)");
      PackFour(d.data(), c.record.data() + SimConfig::kCodeOffset);
    } else if (key == "feature") {
      if (w.size() != 3 || !Number(w[1], 9, a) || a < 1 || w[2].size() != 1 || !Number(w[2], 9, v))
        return fail("feature K D (K 1-9, D one digit)");
      c.record[SimConfig::kFeatureOffset + a] = static_cast<std::uint8_t>(v == 0 ? 10 : v);
    } else if (key == "record") {
      std::vector<std::uint8_t> bytes;
      if (w.size() < 3 || !Number(w[1], SimConfig::kRecordSize - 1, a) || !HexWords(w, 2, bytes) || bytes.empty() ||
          a + bytes.size() > SimConfig::kRecordSize)
        return fail("record OFFSET HEX (within the 39 bytes)");
      for (std::size_t i = 0; i < bytes.size(); ++i) c.record[a + i] = bytes[i];
    } else if (key == "group") {
      if (w.size() < 2 || !Number(w[1], 8, a) || a < 1 || w.size() - 2 > SimConfig::kGroupMembers)
        return fail("group N (1-8) and up to 15 extension indexes");
      std::vector<std::uint8_t> members;
      for (std::size_t i = 2; i < w.size(); ++i) {
        if (!Number(w[i], SimConfig::kExtensions - 1, v)) return fail("group members are extension indexes 0-95");
        members.push_back(static_cast<std::uint8_t>(v));
      }
      SetGroup(c, static_cast<int>(a - 1), members);
    } else if (key == "attendant") {
      v = 1;
      if (w.size() < 2 || w.size() > 3 || !Range(w[1], a, b) || (w.size() == 3 && !Number(w[2], 255, v)))
        return fail("attendant I[-J] [CLASS] (class 0 removes)");
      for (unsigned i = a; i <= b; ++i) c.attendantClass[i] = static_cast<std::uint8_t>(v);
    } else if (key == "flags") {
      if (w.size() != 3 || !Range(w[1], a, b) || !Number(w[2], 255, v)) return fail("flags I[-J] VALUE");
      for (unsigned i = a; i <= b; ++i) c.extensionFlags[i] = static_cast<std::uint8_t>(v);
    } else if (key == "table") {
      std::vector<std::uint8_t> bytes;
      if (w.size() < 2 || !Number(w[1], 255, a) || !HexWords(w, 2, bytes) || bytes.size() > SimConfig::kMaxTable)
        return fail("table CODE HEX (at most 1400 bytes)");
      if (a == 0 || a == SimConfig::kTableAttendantClass || a == SimConfig::kTableExtensionFlags)
        return fail("tables 0 (clock), 0x83 and 0x8A have their own lines");
      SimConfig::Table* t = c.FindTable(static_cast<std::uint8_t>(a));
      if (!t) {
        c.tables.push_back({static_cast<std::uint8_t>(a), {}});
        t = &c.tables.back();
      }
      t->data = bytes;
    } else if (key == "special-lines") {
      c.specialLines.clear();
      if (w.size() - 1 > SimConfig::kMaxSpecialLines) return fail("at most 32 special lines");
      for (std::size_t i = 1; i < w.size(); ++i) {
        if (!Number(w[i], static_cast<unsigned>(c.LastLine()), v) || v < 1)
          return fail(("special lines are line numbers 1-" + std::to_string(c.LastLine())).c_str());
        c.specialLines.push_back(static_cast<std::uint8_t>(v));
      }
    } else {
      return fail("unknown setting (own, ext, code, feature, record, group, attendant, flags, table, special-lines)");
    }
  }
  return true;
}

}  // namespace vorn::sim
