#include "tools/message_decoder.h"

#include <cstdio>
#include <vector>

#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "pbx/protocol_codes.h"
#include "tools/client_commands.h"

namespace vorn::client {

namespace {

using Shape = code::MessageShape;
namespace party = code::party;

// A message as its decoder reads it: the payload is at least as long as
// its row's least length.
struct Message {
  const code::AppMessage& row;
  const std::uint8_t* p;
  std::size_t n;
  PbxPicture& picture;
  // What a line of its raw bytes calls it.
  const char* what;
};

std::string Num(long v) { return std::to_string(v); }

// Bytes up to the first 0 (or the end) as text.
std::string CText(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && p[i] != 0; ++i) s += static_cast<char>(p[i]);
  return s;
}

// The bytes as they came, after what the message is.
void Raw(FieldSink& out, const std::string& what, const std::uint8_t* p, std::size_t n) {
  out.Say(what + (n ? ": " : ""));
  out.Bytes("data", p, n);
}

void PassedOn(const Message& m, FieldSink& out) { Raw(out, m.what, m.p, m.n); }

// A line code of the special line list and of the line list: the line in
// the low bits, bit 7 a flag of the list's own.
long LineOfCode(std::uint8_t c) { return c & ~code::lead::kFreedBit; }

// Line codes: the codes themselves in JSON, their lines on the line.
void LineCodes(FieldSink& out, const char* key, const std::uint8_t* p, std::size_t n) {
  out.List(key, [&](ListSink& list) {
    for (std::size_t i = 0; i < n; ++i) list.Number(p[i], " " + Num(LineOfCode(p[i])));
  });
}

// The query replies, by the query they answer: [query code, value...].

// Bit 7 cleared, a party on no line (0xEE) is answered as 0x6E.
constexpr std::uint8_t kOnNoLine = party::kNone & ~party::kLineBase;

void ValueParty(const Message& m, FieldSink& out) { out.PartyValue(m.p[1]); }
void ValueState(const Message& m, FieldSink& out) { out.State("value", m.p[1]); }
void ValueLine(const Message& m, FieldSink& out) {
  const std::uint8_t v = m.p[1];
  out.Number("value", v, v == kOnNoLine ? std::string("none") : "line " + Num(v));
}
void ValueNumber(const Message& m, FieldSink& out) { out.Number("value", m.p[1]); }
void ValueDigits(const Message& m, FieldSink& out) { out.Text("digits", CText(m.p + 1, m.n - 1)); }
void ValueDisplay(const Message& m, FieldSink& out) { out.Text("display", CText(m.p + 1, m.n - 1)); }
void ValueSpecialLines(const Message& m, FieldSink& out) {
  out.Number("count", m.p[1], Num(m.p[1]) + " lines");
  LineCodes(out, "codes", m.p + 2, m.n - 2);
}

struct QueryValue {
  std::uint8_t query;
  void (*decode)(const Message&, FieldSink&);
};
constexpr QueryValue kQueryValues[] = {
    {cmd::kQueryOwnExtension, ValueParty},
    {cmd::kQueryPartyState, ValueState},
    {cmd::kQueryPartyLine, ValueLine},
    {cmd::kQueryLineState, ValueState},
    {cmd::kQueryPartyA, ValueParty},
    {cmd::kQueryPartyB, ValueParty},
    {cmd::kQueryPartyC, ValueParty},
    {cmd::kQueryLineDigits, ValueDigits},
    {cmd::kQuerySpecialLines, ValueSpecialLines},
    {cmd::kQueryPartyOfNumber, ValueParty},
    {cmd::kQueryNumberOfParty, ValueDisplay},
};  // any other: its value as a number

// "own" for query 0x00: the query's words in the table of commands.
std::string QueryName(std::uint8_t query) {
  const code::Command* row = code::Find(cmd::kRows, query);
  const char* name = row && row->reply == msg::kQueryReply ? CommandName(query) : nullptr;
  if (!name) return "unknown";
  const std::string full = name;
  const std::size_t blank = full.find(' ');
  return blank == std::string::npos ? full : full.substr(blank + 1);
}

void QueryReply(const Message& m, FieldSink& out) {
  const std::uint8_t query = m.p[0];
  const std::string name = QueryName(query);
  out.Say("query ").Word("query", name, name).Say(": ").Number("code", query, "");
  void (*value)(const Message&, FieldSink&) = ValueNumber;
  for (const QueryValue& q : kQueryValues)
    if (q.query == query) value = q.decode;
  value(m, out);
}

void SpecialLines(const Message& m, FieldSink& out) {
  out.Say("special lines:");
  LineCodes(out, "codes", m.p, m.n);
  if (m.n == 0) out.Say(" none");
}

// Types 2, 13 and 14 say which event their record is; type 12 is the line.
void LineEventName(const Message& m, FieldSink& out) {
  if (!m.row.Has(msg::kLine)) out.Say(std::string(m.row.name) + " ");
}

void LineRecord(const Message& m, FieldSink& out) {
  const std::uint8_t* r = m.p;
  const std::uint8_t count = r[6] > layout::kMaxLineDigits ? 0 : r[6];
  constexpr int kAttrA = layout::kLineRecordBytes - 2;
  LineEventName(m, out);
  out.Say("line ").Number("line", r[0]);
  out.Say(": A=").Party("a", r[1], PartyOnLine::kName).Say(" B=").Party("b", r[2], PartyOnLine::kName);
  out.Say(" C=").Party("c", r[3], PartyOnLine::kName).Say(" ").State("state", r[4]);
  out.Say(" info ").Number("info", r[5]).Say(" digits ").Text("digits", CText(r + layout::kLineDigitsOffset, count));
  out.Say(" attr ").Code("attrA", r[kAttrA]).Say(" ").Code("attrB", r[kAttrA + 1]);
}

// A short line record says how short.
void ShortLineRecord(const Message& m, FieldSink& out) {
  LineEventName(m, out);
  out.Say("line record of " + Num(static_cast<long>(m.n)) + " bytes: ").Bytes("data", m.p, m.n);
}

void OwnState(const Message& m, FieldSink& out) { out.Say("own extension ").State("state", m.p[0]); }

void Numbering(const Message& m, FieldSink& out) {
  PbxPicture& pic = m.picture;
  pic.SetNumberTable(m.p);
  int numbered = 0;
  out.Say("numbering:").List("numbers", [&](ListSink& list) {
    for (int i = party::kExtension.first; i <= party::kExtension.last; ++i) {
      const std::string number = pic.ExtensionNumber(i);
      numbered += number.empty() ? 0 : 1;
      list.String(number, number.empty() ? std::string() : " " + Num(i) + "=" + number);
    }
  });
  if (numbered == 0) out.Say(" no numbers");
}

// Line codes: bit 7 clear, the line is free now (state 1); set, idle (0).
void LineList(const Message& m, FieldSink& out) {
  std::vector<long> free, idle;
  for (std::size_t i = 0; i < m.n; ++i) (m.p[i] & code::lead::kFreedBit ? idle : free).push_back(LineOfCode(m.p[i]));
  auto lines = [](const std::vector<long>& of) {
    return [&of](ListSink& list) {
      for (long line : of) list.Number(line, " " + Num(line));
    };
  };
  out.Say("lines").Say(free.empty() ? "" : " free").List("free", lines(free));
  out.Say(idle.empty() ? "" : free.empty() ? " idle" : "; idle").List("idle", lines(idle));
}

// [a code, data...]: "table reply 200: 01 02".
void LeadAndData(const Message& m, FieldSink& out, const char* key, const char* before) {
  out.Say(m.what).Say(before).Number(key, m.p[0]).Say(m.n > 1 ? ": " : "").Bytes("data", m.p + 1, m.n - 1);
}
void TableData(const Message& m, FieldSink& out) { LeadAndData(m, out, "table", " "); }
// The PBX's whole answer: its message type (101..105), then its data.
void PartyReply(const Message& m, FieldSink& out) { LeadAndData(m, out, "answer", ", message "); }
void DataReply(const Message& m, FieldSink& out) { LeadAndData(m, out, "request", " to "); }

void Config(const Message& m, FieldSink& out) {
  PbxPicture& pic = m.picture;
  pic.SetConfig(m.p);
  out.Say("config: own extension ").Party("ownExtension", m.p[layout::kOwnExtensionByte], PartyOnLine::kCodeUntilNamed);
  out.Say(", feature digits").Object("featureDigits", [&](FieldSink& digits) {
    for (const code::Feature& f : code::feature::kRows) {
      const int d = pic.FeatureDigit(f.first);
      digits.Number(Num(f.first), d, " " + Num(f.first) + "=" + Num(d));
    }
  });
  out.Bytes("data", m.p, m.n, "");
}

void Status(const Message& m, FieldSink& out) {
  const char* text = StatusText(m.p[0]);
  out.Say("status ").Number("code", m.p[0]);
  if (text) out.Word("text", text, std::string(": ") + text);
}

void PartyState(const Message& m, FieldSink& out) {
  out.Say("party ").Party("party", m.p[0], PartyOnLine::kNameAndCode).Say(": ").State("state", m.p[1]);
}

// Two parties, as the line records name theirs: the PBX's message 26.
void PartyPair(const Message& m, FieldSink& out) {
  out.Say("message 26: A=").Party("a", m.p[0], PartyOnLine::kNameAndCode);
  out.Say(" B=").Party("b", m.p[1], PartyOnLine::kNameAndCode);
}

// The PBX's clock record as it sent it: second, minute, hour, day, month,
// (unused), year - 2000, day of week + 1 (1 = Sunday).
void Clock(const Message& m, FieldSink& out) {
  static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  const std::uint8_t* p = m.p;
  auto digits = [](int width, int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*d", width, v);
    return std::string(b);
  };
  out.Say("PBX clock ").Number("year", 2000 + p[6], digits(4, 2000 + p[6]));
  out.Say("-").Number("month", p[4], digits(2, p[4])).Say("-").Number("day", p[3], digits(2, p[3]));
  out.Say(" ").Number("hour", p[2], digits(2, p[2])).Say(":").Number("minute", p[1], digits(2, p[1]));
  out.Say(":").Number("second", p[0], digits(2, p[0]));
  if (p[7] >= 1 && p[7] <= 7) out.Word("weekday", kDays[p[7] - 1], std::string(" ") + kDays[p[7] - 1]);
}

void SnapshotEnd(const Message&, FieldSink& out) { out.Say("end of snapshot"); }

void Lock(const Message& m, FieldSink& out) {
  out.Say("lock ").Party("party", m.p[0], PartyOnLine::kNameAndCode).Say(": ");
  out.Flag("granted", m.p[1] != 0, "granted", "held by another");
}

void InitMode(const Message& m, FieldSink& out) {
  const char* label = InitModeName(m.p[0]);
  out.Say("initialization mode ").Number("mode", m.p[0]);
  if (label) out.Word("modeName", label, std::string(" \"") + label + "\"");
}

// "writeId": an "id" is the sender's own name for its command.
void TableWriteDone(const Message& m, FieldSink& out) { out.Say("table write done, id ").Number("writeId", m.p[0]); }

// The party of the PBX's message 106, then its bytes.
void PartyAndBytes(const Message& m, FieldSink& out) {
  out.Party("party", m.p[0], PartyOnLine::kNotShown);
  PassedOn(m, out);
}

// Eight groups: the extensions among each one's members.
void Groups(const Message& m, FieldSink& out) {
  const PbxPicture& pic = m.picture;
  constexpr int kGroups = party::kHuntGroup.last - party::kHuntGroup.first + 1;
  out.Say("groups:").List("groups", [&](ListSink& groups) {
    for (int g = 0; g < kGroups; ++g) {
      groups.Say(" " + Num(g + 1) + "=[");
      int shown = 0;
      groups.List([&](ListSink& members) {
        for (int k = 1; k < layout::kGroupBytes; ++k) {
          const std::uint8_t member = m.p[g * layout::kGroupBytes + k];
          if (!party::kExtension.Has(member)) continue;
          members.Number(member, (shown++ ? " " : "") + pic.PartyName(member));
        }
      });
      groups.Say("]");
    }
  });
}

// One decoder per shape, and what a line of the message's raw bytes calls
// it (nullptr: its name), when it is too short for its shape or when its
// bytes are passed on unread; a line record too short tells its length.
struct ShapeDecoder {
  Shape shape;
  void (*decode)(const Message&, FieldSink&);
  const char* what;
  void (*tooShort)(const Message&, FieldSink&) = nullptr;
};

constexpr ShapeDecoder kDecoders[] = {
    {Shape::kQueryReply, QueryReply, "query reply"},
    {Shape::kCodeList, SpecialLines, nullptr},
    {Shape::kLineRecord, LineRecord, nullptr, ShortLineRecord},
    {Shape::kCode, PassedOn, "PBX code"},
    {Shape::kDisplay, PassedOn, nullptr},
    {Shape::kByte, PassedOn, nullptr},
    {Shape::kState, OwnState, "own state"},
    {Shape::kNumbering, Numbering, "numbering (short)"},
    {Shape::kLineList, LineList, nullptr},
    {Shape::kTableData, TableData, "table reply"},
    {Shape::kConfig, Config, "config (short)"},
    {Shape::kStatus, Status, "status"},
    {Shape::kPair, PassedOn, nullptr},
    {Shape::kPartyPair, PartyPair, "message 26 data"},
    {Shape::kClock, Clock, "PBX clock"},
    {Shape::kPartyState, PartyState, "party state"},
    {Shape::kEmpty, SnapshotEnd, nullptr},
    {Shape::kBytes, PassedOn, nullptr},
    {Shape::kLock, Lock, "lock reply"},
    {Shape::kPartyReply, PartyReply, "party reply"},
    {Shape::kMode, InitMode, "initialization mode"},
    {Shape::kId, TableWriteDone, "table write done"},
    {Shape::kDataReply, DataReply, "data reply"},
    {Shape::kParty, PartyAndBytes, "PBX message 106"},
    {Shape::kGroups, Groups, "groups (short)"},
};

// Entry s is shape s's, and every shape has one.
#define VORN_COUNT_SHAPE(id, name) +1
constexpr std::size_t kShapes = 0 VORN_MESSAGE_SHAPES(VORN_COUNT_SHAPE);
#undef VORN_COUNT_SHAPE
constexpr bool EveryShapeInOrder() {
  for (std::size_t s = 0; s < sizeof kDecoders / sizeof kDecoders[0]; ++s)
    if (static_cast<std::size_t>(kDecoders[s].shape) != s) return false;
  return sizeof kDecoders / sizeof kDecoders[0] == kShapes;
}
static_assert(EveryShapeInOrder(), "every message shape has its decoder, in the order of the shapes");

}  // namespace

Decoded DecodeMessage(std::uint8_t type, const std::uint8_t* p, std::size_t n, PbxPicture& pic) {
  const code::AppMessage* row = code::Find(msg::kRows, type);
  MessageSink out(type, row ? row->name : "unknown", pic);
  if (!row) {
    Raw(out, "message " + Num(type), p, n);
    return {out.line(), out.json()};
  }
  const ShapeDecoder& d = kDecoders[static_cast<std::size_t>(row->shape)];
  const Message m{*row, p, n, pic, d.what ? d.what : row->name};
  if (n >= row->minLength) d.decode(m, out);
  else if (d.tooShort) d.tooShort(m, out);
  else Raw(out, m.what, p, n);
  return {out.line(), out.json()};
}

}  // namespace vorn::client
