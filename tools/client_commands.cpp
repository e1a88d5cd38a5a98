#include "tools/client_commands.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "appcmd/command_codes.h"

namespace vorn::client {

namespace {

// What a command's words after its name must be.
enum class Args {
  kNone,      // nothing
  kByte,      // one value 0..255 (line, key, digit, mode, message type)
  kParty,     // one party
  kText,      // the rest of the line as text, sent with a terminator
  kPartyByte, // a party and a value
  kPartyKeys, // a party and up to nine keys
  kPartyData, // a party and bytes in hex
  kSubscribe, // a message type and an optional value (default 1)
  kFilter,    // a party, or "off"
  kByteText,  // a value, then the rest of the line as text with a terminator
  kByteParty, // a value and a party
  kIdData,    // a value, then bytes in hex, sent as [value, L (u16), bytes]
  kPartyCommand, // a value, a party, then bytes in hex: [value, party, L (u16), bytes]
  kHex,       // one or more bytes in hex
  kRaw,       // a command code and payload bytes, all in hex
};

// A command as the client takes it: its words and arguments, for a row of
// the list of commands (codes/), which says what it carries and what
// answers it.
struct Spec {
  const char* name;  // "dial", or "query state" for the queries
  std::uint8_t code;
  Args args;
  const char* usage;
  // The names of its arguments in a JSON command, in the order of `args`.
  const char* fields;
  const char* help;
  // The default is -1 because 0 is a real value to send: "unlock 10" becomes {10, 0} and "lock 10"
  // becomes {10, 1}.
  int extra = -1;  // a byte appended to the payload (lock, unlock, unsubscribe)
};

// The client's commands: names, arguments and help. Several names may
// share a code ("hangup" is key 0xFE); the first of them names the code in
// the output.
constexpr Spec kCommands[] = {
    // Queries, answered at once from the server's mirror.
    {"query own", cmd::kQueryOwnExtension, Args::kNone, "", "", "the server's own extension"},
    {"query state", cmd::kQueryPartyState, Args::kParty, "P", "party", "state of party P"},
    {"query line-of", cmd::kQueryPartyLine, Args::kParty, "P", "party", "line party P is on"},
    {"query line-state", cmd::kQueryLineState, Args::kByte, "N", "line", "state of line N"},
    {"query party-a", cmd::kQueryPartyA, Args::kByte, "N", "line", "first party of line N"},
    {"query party-b", cmd::kQueryPartyB, Args::kByte, "N", "line", "second party of line N"},
    {"query party-c", cmd::kQueryPartyC, Args::kByte, "N", "line", "third party of line N"},
    {"query digits", cmd::kQueryLineDigits, Args::kByte, "N", "line", "the digits of line N"},
    {"query info", cmd::kQueryLineInfo, Args::kByte, "N", "line", "call information byte of line N"},
    {"query special-lines", cmd::kQuerySpecialLines, Args::kNone, "", "", "the special line list"},
    {"query party-of", cmd::kQueryPartyOfNumber, Args::kText, "NUMBER", "number",
     "party code of a dialled number"},
    {"query number-of", cmd::kQueryNumberOfParty, Args::kParty, "P", "party", "display number of party P"},
    {"query reserved", cmd::kQueryReserved, Args::kNone, "", "", "query 0x0C (no defined status)"},
    {"query marker", cmd::kQueryLineMarker, Args::kByte, "N", "line", "whether line N has a 0xC5/0xCE party"},
    // Call control (the server's own extension).
    {"key-fe", cmd::kKeyFE, Args::kNone, "", "", "press key 0xFE"},
    {"hangup", cmd::kKeyFE, Args::kNone, "", "", "hang up the call in progress (key 0xFE)"},
    {"key-fd", cmd::kKeyFD, Args::kNone, "", "", "press key 0xFD"},
    {"feature8", cmd::kFeature8, Args::kNone, "", "", "key 0xFE, then the feature-8 digit"},
    {"line", cmd::kSelectLine, Args::kByte, "N", "line", "select line N (1..63)"},
    {"party", cmd::kSelectParty, Args::kParty, "P", "party", "select party P (up to 0x60)"},
    {"dial", cmd::kDial, Args::kText, "DIGITS", "digits", "dial on the second key channel (up to 20 characters)"},
    {"mode", cmd::kSetMode, Args::kByte, "M", "mode", "set the initialization mode (0..4)"},
    {"key", cmd::kKey, Args::kByte, "K", "key", "press key K (0 stands for the digit 0)"},
    {"digit", cmd::kDigit2, Args::kByte, "D", "digit", "digit D on the second key channel"},
    {"answer", cmd::kAnswer, Args::kNone, "", "", "bring the extension into conversation (waits up to 10 s)"},
    {"retrieve", cmd::kRetrieveHold, Args::kNone, "", "", "retrieve a held call"},
    {"feature8-fd", cmd::kFeature8Release, Args::kNone, "", "", "the feature-8 digit, then key 0xFD"},
    {"last-line", cmd::kLastLine, Args::kNone, "", "", "act on the line of the extension's last state"},
    // Party supervision and locks.
    {"supervise", cmd::kSuperviseOn, Args::kParty, "P", "party", "switch the PBX's supervision of P on"},
    {"unsupervise", cmd::kSuperviseOff, Args::kParty, "P", "party", "switch it off"},
    {"supervise-full", cmd::kSuperviseFull, Args::kParty, "P", "party", "switch the full supervision of P on"},
    {"party-feature", cmd::kPartyFeature, Args::kPartyByte, "P K", "party key", "feature key K on party P"},
    {"lock", cmd::kLock, Args::kParty, "P", "party", "lock party P for 4 s (repeat to keep it); answered 20", 1},
    {"unlock", cmd::kLock, Args::kParty, "P", "party", "release the lock of P", 0},
    {"party-keys", cmd::kPartyKeys, Args::kPartyKeys, "P K...", "party keys", "press up to nine keys on party P"},
    {"party-data", cmd::kPartyData, Args::kPartyData, "P HEX...", "party data",
     "send bytes to the PBX on behalf of P"},
    // PBX features.
    {"line-party", cmd::kLineParty, Args::kByteParty, "X P", "line party",
     "PBX command 0x11 for line X (up to 63) and party P (up to 0x60, or 255)"},
    {"number", cmd::kNumber, Args::kByteText, "S DIGITS", "s digits", "PBX command 0x10 with up to 20 packed digits"},
    {"number-flagged", cmd::kNumberFlagged, Args::kByteText, "S DIGITS", "s digits", "the same with the flag 0x80"},
    {"line-command", cmd::kLineCommand, Args::kByte, "X", "line", "PBX command 0x0F with X"},
    {"hand-on", cmd::kHandOn, Args::kPartyByte, "P V", "party line",
     "keys 0xFC and feature 8 on P, wait for its line to ring, release P; when P is idle: line V picked up (0xEE: hang up)"},
    // PBX tables: their answers come when the PBX gives them.
    {"read-table", cmd::kReadTable, Args::kByte, "C", "table",
     "read PBX table C, answered 9 (200, 205 and 206 keep coming)"},
    {"write-table", cmd::kWriteTable, Args::kIdData, "ID HEX...", "writeId data",
     "write a block to the PBX; answered 24 [ID] once the PBX has it, or 11 [7]"},
    {"party-request", cmd::kPartyRequest, Args::kByteParty, "C P", "request party",
     "request C of party P, answered 21 for 10 s"},
    {"party-command", cmd::kPartyCommand, Args::kPartyCommand, "B P HEX...", "pbxCommand party data",
     "PBX command B with bytes, as party P"},
    {"data-request", cmd::kDataRequest, Args::kHex, "HEX...", "data", "data request to the PBX, answered 25"},
    // Log-on group.
    {"logon", cmd::kLogOn, Args::kNone, "", "", "log on again with the password (a fresh snapshot follows)"},
    {"subscribe", cmd::kSubscribe, Args::kSubscribe, "T [V]", "type value",
     "receive messages of type T (V = 0 stops them)"},
    {"unsubscribe", cmd::kSubscribe, Args::kByte, "T", "type", "stop messages of type T", 0},
    {"refresh", cmd::kRefresh, Args::kNone, "", "", "refresh (switches the PBX to mode 4)"},
    {"end-hold", cmd::kEndHoldSupervision, Args::kByte, "N", "line", "end the hold supervision of line N"},
    {"nop", cmd::kNoOperation, Args::kNone, "", "", "command 0x75, which does nothing"},
    {"filter", cmd::kEventFilter, Args::kFilter, "P|off", "party", "line records only about party P"},
    // Anything: what answers it is what answers its code.
    {"raw", 0, Args::kRaw, "CODE [BYTE...]", "code data", "any command: code and payload in hex"},
};

// The payload a command's words make: the shape of its row, and at least
// the bytes the server needs before it acts on it.
constexpr bool MakesItsShape(Args args, bool extra, code::CommandShape shape) {
  using S = code::CommandShape;
  switch (args) {
    case Args::kNone: return shape == S::kNone;
    case Args::kByte: return extra ? shape == S::kSubscription : shape == S::kByte || shape == S::kLine;
    case Args::kParty: return extra ? shape == S::kPartyByte : shape == S::kParty;
    case Args::kText: return shape == S::kText;
    case Args::kPartyByte: return shape == S::kPartyByte;
    case Args::kPartyKeys: return shape == S::kPartyKeys;
    case Args::kPartyData: return shape == S::kPartyData;
    case Args::kSubscribe: return shape == S::kSubscription;
    case Args::kFilter: return shape == S::kParty;
    case Args::kByteText: return shape == S::kByteText;
    case Args::kByteParty: return shape == S::kByteParty || shape == S::kLineParty;
    case Args::kIdData: return shape == S::kIdData;
    case Args::kPartyCommand: return shape == S::kPartyCommand;
    case Args::kHex: return shape == S::kBytes;
    case Args::kRaw: return true;
  }
  return false;
}

// The fewest payload bytes the words make (a text has its terminator, a
// list of keys one key, data its length).
constexpr int LeastBytes(Args args) {
  switch (args) {
    case Args::kNone: return 0;
    case Args::kByte:
    case Args::kParty:
    case Args::kText:
    case Args::kFilter:
    case Args::kHex: return 1;
    case Args::kPartyByte:
    case Args::kSubscribe:
    case Args::kByteText:
    case Args::kByteParty: return 2;
    case Args::kPartyKeys:
    case Args::kPartyData:
    case Args::kIdData: return 3;
    case Args::kPartyCommand: return 4;
    case Args::kRaw: return 0;
  }
  return 0;
}

// Every command is a row of the list, and its words make what the row
// says it carries. The log-on's payload is the password the session holds.
// (Rows are looked at in place: the sanitizer build does not take a row's
// address compared with null as a constant expression.)
constexpr bool FitsItsRow(const Spec& s, const code::Command& row) {
  if (s.code == cmd::kLogOn) return row.shape == code::CommandShape::kPassword;
  const bool extra = s.extra >= 0;
  return MakesItsShape(s.args, extra, row.shape) && LeastBytes(s.args) + (extra ? 1 : 0) >= row.minLength;
}
constexpr bool EveryFormFitsItsRow() {
  for (const Spec& s : kCommands) {
    if (s.args == Args::kRaw) continue;
    if (!code::Holds(cmd::kRows, s.code)) return false;
    for (const code::Command& row : cmd::kRows)
      if (row.Has(s.code) && !FitsItsRow(s, row)) return false;
  }
  return true;
}
static_assert(EveryFormFitsItsRow(), "a command's words do not make the payload its row of the command list says");

// The blank at the end is part of the table's names: ParseCommand() appends the second word
// directly, so "query" and "own" give "query own".
constexpr const char kQueryPrefix[] = "query ";

bool IsQuery(const Spec& s) { return std::string(s.name).rfind(kQueryPrefix, 0) == 0; }

// The first row with the code wins, so the order of the table decides the name shown: "key-fe"
// before "hangup", "lock" before "unlock". The "raw" row is skipped because its code 0 only fills
// the field. The pointer leads into the constant table and stays valid.
const Spec* FindCode(std::uint8_t code) {
  for (const Spec& s : kCommands)
    if (s.code == code && s.args != Args::kRaw) return &s;
  return nullptr;
}

// Reads a whole word as a number from 0 to max and writes `out` only on success. With base 0 the
// prefix decides, as in C: "0x0A" is 10, and a leading zero means octal, so "010" is 8 and "08" is
// refused.
bool ParseNumber(const std::string& s, long max, long& out, int base = 0) {
  // Without this an empty word would pass as 0: strtol reads nothing, returns 0, and `end` already
  // points at the terminator.
  if (s.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old error would make a
  // good number fail.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, base);
  // `end` must have reached the terminator, which refuses "5x" as well as a word with no digits at
  // all, where `end` stays at the start.
  if (errno != 0 || *end != '\0' || v < 0 || v > max) return false;
  out = v;
  return true;
}

// Reads a command's words after its name. `problem` says what was wrong
// with a word; it stays empty when the words are simply not the command's
// form (too few, too many), for which the usage says it all.
struct ArgReader {
  const std::vector<std::string>& words;
  // Null: a check before the numbering is known, where any @NUMBER passes.
  const PbxPicture* picture;
  std::string problem;

  bool Fail(const std::string& why) {
    problem = why;
    return false;
  }

  bool Byte(const std::string& s, std::uint8_t& out) {
    long v;
    if (!ParseNumber(s, 255, v)) return Fail("'" + s + "' is not a value from 0 to 255");
    out = static_cast<std::uint8_t>(v);
    return true;
  }

  bool Party(const std::string& s, std::uint8_t& out) {
    if (s == "@") return false;
    if (!s.empty() && s[0] == '@') {
      if (!picture) {
        out = 0;
        return true;
      }
      const auto p = picture->ExtensionOfNumber(s.substr(1));
      if (!p) return Fail("no party has the number " + s.substr(1) + " in the server's numbering table");
      out = *p;
      return true;
    }
    long v;
    if (!ParseNumber(s, 255, v)) return Fail("'" + s + "' is not a party (a code from 0 to 255, or @NUMBER)");
    out = static_cast<std::uint8_t>(v);
    return true;
  }

  // Hex bytes, one per word ("30 38") or run together ("3038").
  bool Hex(std::size_t from, std::vector<std::uint8_t>& out) {
    for (std::size_t i = from; i < words.size(); ++i) {
      const std::string& w = words[i];
      std::string digits = w.size() > 2 && (w[1] == 'x' || w[1] == 'X') && w[0] == '0' ? w.substr(2) : w;
      if (digits.size() == 1) digits = "0" + digits;
      bool good = !digits.empty() && digits.size() % 2 == 0;
      for (std::size_t k = 0; good && k < digits.size(); k += 2) {
        long v;
        good = ParseNumber(digits.substr(k, 2), 255, v, 16);
        if (good) out.push_back(static_cast<std::uint8_t>(v));
      }
      if (!good) return Fail("'" + w + "' is not bytes in hex");
    }
    return true;
  }
};

// Joins the words with one blank each, so a run of blanks in the typed line shrinks to one: "12
// 34" is sent as "12 34".
std::string Rest(const std::vector<std::string>& words, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) s += ' ';
    s += words[i];
  }
  return s;
}

void PushLength(std::vector<std::uint8_t>& payload, std::size_t n) {
  payload.push_back(static_cast<std::uint8_t>(n & 0xFF));
  payload.push_back(static_cast<std::uint8_t>(n >> 8));
}

// Fills the payload for `args` from words[from..]; false when they do not fit.
bool ParseArgs(Args args, std::size_t from, ArgReader& in, std::vector<std::uint8_t>& payload) {
  const std::vector<std::string>& words = in.words;
  const std::size_t n = words.size() - from;
  std::uint8_t a = 0, b = 0;
  switch (args) {
    case Args::kNone: return n == 0;
    case Args::kByte:
      if (n != 1 || !in.Byte(words[from], a)) return false;
      payload.push_back(a);
      return true;
    case Args::kParty:
      if (n != 1 || !in.Party(words[from], a)) return false;
      payload.push_back(a);
      return true;
    case Args::kText: {
      if (n == 0) return false;
      const std::string text = Rest(words, from);
      payload.insert(payload.end(), text.begin(), text.end());
      payload.push_back(0);
      return true;
    }
    case Args::kPartyByte:
      if (n != 2 || !in.Party(words[from], a) || !in.Byte(words[from + 1], b)) return false;
      payload.push_back(a);
      payload.push_back(b);
      return true;
    case Args::kPartyKeys: {
      if (n < 2 || !in.Party(words[from], a)) return false;
      if (n > 10) return in.Fail("at most nine keys");
      payload.push_back(a);
      payload.push_back(static_cast<std::uint8_t>(n - 1));
      for (std::size_t i = from + 1; i < words.size(); ++i) {
        if (!in.Byte(words[i], b)) return false;
        payload.push_back(b);
      }
      return true;
    }
    case Args::kPartyData: {
      std::vector<std::uint8_t> data;
      if (n < 1 || !in.Party(words[from], a) || !in.Hex(from + 1, data)) return false;
      payload.push_back(a);
      PushLength(payload, data.size());
      payload.insert(payload.end(), data.begin(), data.end());
      return true;
    }
    case Args::kSubscribe:
      b = 1;
      if (n < 1 || n > 2 || !in.Byte(words[from], a) || (n == 2 && !in.Byte(words[from + 1], b))) return false;
      payload.push_back(a);
      payload.push_back(b);
      return true;
    case Args::kFilter:
      if (n != 1) return false;
      if (words[from] == "off") {
        payload.push_back(code::kNoCode);  // the filter's "off"
        return true;
      }
      if (!in.Party(words[from], a)) return false;
      payload.push_back(a);
      return true;
    case Args::kByteText: {
      if (n < 2 || !in.Byte(words[from], a)) return false;
      const std::string text = Rest(words, from + 1);
      payload.push_back(a);
      payload.insert(payload.end(), text.begin(), text.end());
      payload.push_back(0);
      return true;
    }
    case Args::kByteParty:
      if (n != 2 || !in.Byte(words[from], a) || !in.Party(words[from + 1], b)) return false;
      payload.push_back(a);
      payload.push_back(b);
      return true;
    case Args::kIdData:
    case Args::kPartyCommand: {
      const std::size_t fixed = args == Args::kIdData ? 1 : 2;
      std::vector<std::uint8_t> data;
      if (n < fixed || !in.Byte(words[from], a)) return false;
      if (args == Args::kPartyCommand && !in.Party(words[from + 1], b)) return false;
      if (!in.Hex(from + fixed, data)) return false;
      payload.push_back(a);
      if (args == Args::kPartyCommand) payload.push_back(b);
      PushLength(payload, data.size());
      payload.insert(payload.end(), data.begin(), data.end());
      return true;
    }
    case Args::kHex:
      return n >= 1 && in.Hex(from, payload);
    case Args::kRaw: return false;  // handled by its caller
  }
  return false;
}

// Starts from a new Command, so a payload that was partly filled before the failure does not
// travel with the error.
Command Error(const std::string& text) {
  Command c;
  c.kind = Command::Kind::kError;
  c.error = text;
  return c;
}

std::string Usage(const char* name, const char* usage) {
  std::string s = std::string("usage: ") + name;
  if (*usage) s += std::string(" ") + usage;
  return s;
}

// What was wrong, then the form the command takes.
Command ArgsError(const ArgReader& in, const std::string& usage) {
  if (in.problem.empty()) return Error(usage);
  if (in.problem.rfind("no party has the number", 0) == 0) return Error(in.problem);
  return Error(in.problem + "; " + usage);
}

Command Parse(const std::vector<std::string>& words, const PbxPicture* picture) {
  Command c;
  if (words.empty() || words[0][0] == '#') return c;
  const std::string& name = words[0];
  if (name == "help" || name == "?") {
    c.kind = Command::Kind::kHelp;
    return c;
  }
  if (name == "quit" || name == "exit") {
    c.kind = Command::Kind::kQuit;
    return c;
  }
  if (name == "wait") {
    long ms;
    if (words.size() != 2) return Error("usage: wait MS");
    if (!ParseNumber(words[1], 600000, ms, 10)) return Error("'" + words[1] + "' is not a time from 0 to 600000 ms; usage: wait MS");
    c.kind = Command::Kind::kWait;
    c.waitMs = static_cast<std::uint32_t>(ms);
    return c;
  }
  c.request.name = Rest(words, 0);
  ArgReader in{words, picture, {}};
  if (name == "raw") {
    std::vector<std::uint8_t> bytes;
    if (words.size() < 2 || !in.Hex(1, bytes) || bytes.empty()) return ArgsError(in, "usage: raw CODE [BYTE...] (hex)");
    c.request.code = bytes[0];
    c.request.payload.assign(bytes.begin() + 1, bytes.end());
    c.kind = Command::Kind::kRequest;
    return c;
  }
  // A query's name is two words.
  const bool query = name == "query";
  if (query && words.size() < 2) return Error("usage: query WHAT [ARG] (see help)");
  const std::string full = query ? kQueryPrefix + words[1] : name;
  const std::size_t from = query ? 2 : 1;
  for (const Spec& s : kCommands) {
    if (full != s.name || s.args == Args::kRaw) continue;
    if (!ParseArgs(s.args, from, in, c.request.payload)) return ArgsError(in, Usage(s.name, s.usage));
    if (s.extra >= 0) c.request.payload.push_back(static_cast<std::uint8_t>(s.extra));
    c.request.code = s.code;
    c.kind = s.code == cmd::kLogOn ? Command::Kind::kLogOn : Command::Kind::kRequest;
    return c;
  }
  if (query) return Error("unknown query '" + words[1] + "' (see help)");
  return Error("unknown command '" + name + "' (see help)");
}

// The JSON kinds of the arguments of each form, in order.
std::vector<CommandField::Kind> FieldKinds(Args args) {
  using K = CommandField::Kind;
  switch (args) {
    case Args::kNone: return {};
    case Args::kByte: return {K::kByte};
    case Args::kParty: return {K::kParty};
    case Args::kText: return {K::kText};
    case Args::kPartyByte: return {K::kParty, K::kByte};
    case Args::kPartyKeys: return {K::kParty, K::kBytes};
    case Args::kPartyData: return {K::kParty, K::kHex};
    case Args::kSubscribe: return {K::kMessageType, K::kOptionalByte};
    case Args::kFilter: return {K::kPartyOrOff};
    case Args::kByteText: return {K::kByte, K::kText};
    case Args::kByteParty: return {K::kByte, K::kParty};
    case Args::kIdData: return {K::kByte, K::kHex};
    case Args::kPartyCommand: return {K::kByte, K::kParty, K::kHex};
    case Args::kHex: return {K::kHex};
    case Args::kRaw: return {K::kCode, K::kHex};
  }
  return {};
}

}  // namespace

// Splits at white space, tabs included, and knows no quoting. The words are never empty, which
// lets ParseCommand() look at a first character without a check; a blank line gives an empty list.
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

Command ParseCommand(const std::vector<std::string>& words, const PbxPicture& picture) { return Parse(words, &picture); }

Command CheckCommand(const std::vector<std::string>& words) { return Parse(words, nullptr); }

std::optional<CommandForm> FindCommandForm(const std::string& name) {
  for (const Spec& s : kCommands) {
    if (name != s.name) continue;
    CommandForm form{s.name, s.code, {}};
    const std::vector<std::string> names = SplitWords(s.fields);
    const std::vector<CommandField::Kind> kinds = FieldKinds(s.args);
    for (std::size_t i = 0; i < names.size() && i < kinds.size(); ++i) {
      // A message type may be named wherever one is asked for.
      const bool type = names[i] == "type" && kinds[i] == CommandField::Kind::kByte;
      form.fields.push_back({names[i], type ? CommandField::Kind::kMessageType : kinds[i]});
    }
    return form;
  }
  return std::nullopt;
}

// Gives the name of the first row with the code, or null for a code the table lacks; AnswerLedger
// then writes "raw".
const char* CommandName(std::uint8_t code) {
  const Spec* s = FindCode(code);
  return s ? s->name : nullptr;
}

std::string CommandHelp() {
  std::ostringstream out;
  auto line = [&](const std::string& left, const char* help) {
    out << "  " << left;
    // Pads the left part to 30 columns. A longer one gets no blank at all before its help text, so
    // new names and usages should stay shorter.
    for (std::size_t i = left.size(); i < 30; ++i) out << ' ';
    out << help << '\n';
  };
  out << "Commands (P = party: a code such as 10 or 0x0A, or @NUMBER for the extension dialled as NUMBER):\n";
  // Goes through the whole table on each call and prints one half of it, in table order, so moving
  // a row also moves it in the help.
  auto rows = [&](bool queries) {
    for (const Spec& s : kCommands)
      if (IsQuery(s) == queries) line(std::string(s.name) + (*s.usage ? std::string(" ") + s.usage : ""), s.help);
  };
  rows(false);
  out << "Queries, answered by the server at once:\n";
  rows(true);
  out << "Of the client itself:\n";
  line("wait MS", "wait before the next command");
  line("help", "this list");
  line("quit", "end (also the end of input)");
  return out.str();
}

}  // namespace vorn::client
