// What the project itself reads in the packets of a capture and in the
// frames of an application session, field by field, named as the Wireshark
// dissector names its fields and in the order of its tree: what
// dissector_check.py holds tshark's output against.
//
//   wire_view capture FILE   a JSON line per packet of a capture of the link
//   wire_view app            frames on standard input, a line each: "c HEX"
//                            for a command, "s HEX" for a message, "d HEX"
//                            for a debug port frame (the whole frame, 0x55
//                            first); a JSON line each
//   wire_view trace OUT      debug records on standard input, "TYPE HEX" a
//                            line, written to OUT as vornlocate --pcapng
//                            writes them
//
// A line is an array of [field, value] or [field, value, name], value a
// number, a text or {"hex": bytes}; name the code's name in its list. The
// codes and their names are the lists of codes/, the capture's header is
// capture/, the FCS is the server's; messages to applications are also
// read by the client's decoder (DecodeMessage), whose view comes as
// {"decoder": ...} after the fields.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/pcapng.h"
#include "codes/all_lists.h"
#include "pbx/crc16.h"
#include "pbx/mirror.h"
#include "tools/message_decoder.h"
#include "tools/pbx_picture.h"
#include "tools/trace_capture.h"

namespace {

using nlohmann::json;
using namespace vorn;
namespace code = vorn::code;
using Names = std::function<const char*(unsigned)>;

// The returned function keeps a reference to rows, not a copy, so pass it only lists that live as
// long as the program. A code without a row reads "Unknown" instead of a null pointer, which keeps
// the name a text in the JSON.
template <class R, std::size_t N>
Names Of(const R (&rows)[N]) {
  return [&rows](unsigned v) {
    const char* n = code::NameOf(rows, v);
    return n ? n : "Unknown";
  };
}
// The map is copied into the function, so a temporary may be passed; the texts themselves are only
// pointed to and must outlive it.
Names Texts(std::map<unsigned, const char*> texts) {
  return [texts](unsigned v) {
    auto it = texts.find(v);
    return it == texts.end() ? "Unknown" : it->second;
  };
}

// The capture's header, as capture/ names it.
std::map<unsigned, const char*> CaptureNames(int first, int last, const char* (*name)(unsigned)) {
  // Both ends are included: first 0 and last 2 ask name for 0, 1 and 2. A new direction, kind or
  // event needs last raised by its caller, or it reads "Unknown".
  std::map<unsigned, const char*> m;
  for (int v = first; v <= last; ++v) m[v] = name(v);
  return m;
}

// Which fields are named by which list: the dissector's value tables.
const std::map<std::string, Names>& Named() {
  // Built once, on the first call, and then shared by each View::Add. A field missing from the map
  // is still written, but as [field, value] without a name.
  static const std::map<std::string, Names> m = [] {
    const Names party = Of(code::party::kRows), framing = Of(code::link::kRows), state = Of(code::state::kRows);
    const Names direction = Texts(CaptureNames(0, 2, [](unsigned v) {
      return capture::DirectionName(static_cast<capture::Direction>(v));
    }));
    const Names kind = Texts(CaptureNames(1, 4, [](unsigned v) {
      return capture::KindName(static_cast<capture::Kind>(v));
    }));
    const Names event = Texts(CaptureNames(0, 8, [](unsigned v) {
      return capture::EventName(static_cast<capture::Event>(v));
    }));
    return std::map<std::string, Names>{
        {"vornlink.direction", direction},
        {"vornlink.kind", kind},
        {"vornlink.event", event},
        {"vornlink.ack", framing},
        {"vornpbx.start", framing},
        {"vornpbx.header", party},
        {"vornpbx.fcs.status", Texts({{0, "bad"}, {1, "good"}, {2, "unverified"}})},
        {"vornpbx.msg_type", Of(code::pbxmsg::kRows)},
        {"vornpbx.frame_type", Of(code::frame::kRows)},
        {"vornpbx.command", Of(code::pbxcmd::kRows)},
        {"vornpbx.notice", Of(code::notice::kRows)},
        {"vornpbx.own_extension", party},
        {"vornpbx.party", party},
        {"vornpbx.table", Of(code::table::kRows)},
        {"vornpbx.rec.lead", Of(code::lead::kRows)},
        {"vornpbx.rec.p1", party},
        {"vornpbx.rec.p2", party},
        {"vornpbx.rec.p3", party},
        {"vornpbx.rec.p4", party},
        {"vornpbx.rec.kind", Of(code::kind::kRows)},
        {"vornpbx.rec.selector", Of(code::selector::kRows)},
        {"vornpbx.rec.state", state},
        {"vornpbx.rec.party", party},
        {"vornpbx.rec.end", Of(code::lead::kListEnds)},
        {"vornpbx.access", Of(code::access::kRows)},
        {"vornpbx.group.member", party},
        {"vornpbx.clock.weekday",
         Texts({{1, "Sunday"}, {2, "Monday"}, {3, "Tuesday"}, {4, "Wednesday"}, {5, "Thursday"}, {6, "Friday"},
                {7, "Saturday"}})},
        {"vornpbx.key", Of(code::key::kRows)},
        {"vornpbx.mode", Of(code::mode::kRows)},
        {"vornpbx.supervision", Of(code::supervision::kRows)},
        {"vornpbx.extension", party},
        {"vornpbx.number_flag", Of(code::numberflag::kRows)},
        {"vornapp.start", framing},
        {"vornapp.command", Of(code::cmd::kRows)},
        {"vornapp.message", Of(code::msg::kRows)},
        {"vornapp.party", party},
        {"vornapp.key", Of(code::key::kRows)},
        {"vornapp.mode", Of(code::mode::kRows)},
        {"vornapp.table", Of(code::table::kRows)},
        {"vornapp.type", Of(code::msg::kRows)},
        {"vornapp.query", Of(code::cmd::kRows)},
        {"vornapp.state", state},
        {"vornapp.party_a", party},
        {"vornapp.party_b", party},
        {"vornapp.party_c", party},
        {"vornapp.status", Of(code::status::kRows)},
    };
  }();
  return m;
}

// Fields that hold several bytes as one number, little-endian.
int WidthOf(const std::string& f) {
  // A field of more than one byte has to stand here. Otherwise Take reads a single byte of it and
  // the fields that follow start at the wrong offset.
  static const std::map<std::string, int> widths = {
      {"vornlink.reserved", 2}, {"vornlink.poll_gap", 4}, {"vornlink.refused", 4}, {"vornpbx.length", 2},
      {"vornpbx.fcs", 2},       {"vornpbx.debug_a", 2},   {"vornpbx.debug_b", 2},  {"vornapp.length", 2},
      {"vornapp.data_length", 2}, {"vorndebug.length", 2}, {"vorndebug.value", 4}};
  auto it = widths.find(f);
  return it == widths.end() ? 1 : it->second;
}

std::string Hex(const std::uint8_t* p, std::size_t n) { return client::HexBytes(p, n, ""); }

// The digit coding, as the server unpacks it: one digit a nibble, 1-9 the
// digits, 10 the 0, the rest blank.
std::string Digits(const std::uint8_t* p, std::size_t count) {
  // count is in digits, not bytes: 4 digits come from 2 bytes. The caller makes sure that those
  // bytes are there.
  std::string s(count, ' ');
  UnpackDigits(s.data(), p, count);
  return s;
}

// Windows-1252 text up to a 0 byte, as UTF-8 (the digits and names the
// tests use are ASCII; the upper half is taken as Latin-1).
std::string Text(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && p[i]; ++i) {
    if (p[i] < 0x80) {
      s += static_cast<char>(p[i]);
    } else {
      // Two UTF-8 bytes for a code from 0x80 up: the top two bits go into the first, the low six
      // into the second. 0xE4 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x24 = 0xA4.
      s += static_cast<char>(0xC0 | p[i] >> 6);
      s += static_cast<char>(0x80 | (p[i] & 0x3F));
    }
  }
  return s;
}

// The fields of one packet or frame, and a cursor over its bytes.
struct View {
  // Starts as an array on purpose: push_back of a braced pair then appends one [field, value]
  // element, where on an object it would set a key.
  json fields = json::array();
  const std::uint8_t* data;
  // Both are offsets from data, not from the start of the view, so a part made by Sub counts in
  // the same numbers as its parent. stop is one past the last byte.
  std::size_t off, stop;

  View(const std::uint8_t* d, std::size_t o, std::size_t n) : data(d), off(o), stop(o + n) {}
  // A view of the next n bytes with an empty field list, cut to what is left. The parent's cursor
  // stays where it is: the caller reads the part, calls Join for its fields and moves off itself
  // if it goes on reading.
  View Sub(std::size_t n) {
    View v(data, off, std::min(n, Left()));
    return v;
  }
  // Appends the fields only, in the order they were read; neither cursor moves.
  void Join(View& v) {
    for (auto& f : v.fields) fields.push_back(f);
  }
  // The test keeps the unsigned subtraction from wrapping to a huge count should the cursor stand
  // past stop.
  std::size_t Left() const { return stop > off ? stop - off : 0; }
  // Peek, and Bits which uses it, do not check the bounds. Callers test Left first or rely on a
  // length settled earlier, as the record readers do with RecordLength.
  unsigned Peek(std::size_t at = 0) const { return data[off + at]; }

  // Adds a field without touching the cursor, which also serves values that are worked out and not
  // read. Only numbers are looked up for a name; texts and hex objects go out as they are.
  void Add(const std::string& f, json value) {
    auto it = Named().find(f);
    if (it != Named().end() && value.is_number()) {
      fields.push_back({f, value, it->second(value.get<unsigned>())});
    } else {
      fields.push_back({f, value});
    }
  }
  // The next field's bytes: its value, or -1 when they are not there.
  long Take(const std::string& f) {
    // When too few bytes are left, no field is added and the cursor stays. Callers can therefore
    // take a whole list of fields from a short message and get just those that are present, and
    // what remains goes to Rest.
    const int n = WidthOf(f);
    if (Left() < static_cast<std::size_t>(n)) return -1;
    unsigned long v = 0;
    // Goes from the last byte to the first, since the low byte comes first on the wire: 34 12
    // gives 0x12, then 0x1234.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | data[off + i];
    Add(f, v);
    off += n;
    return static_cast<long>(v);
  }
  // A field over the bytes at the cursor with a value of its own.
  void Value(const std::string& f, std::size_t n, json v) {
    // n is how far the cursor moves and is not checked here. It can differ from the length of the
    // value, as two bytes hold a four-digit number.
    Add(f, std::move(v));
    off += n;
  }
  // The masked parts of the byte at the cursor, the cursor left on it.
  void Bits(const std::string& f, unsigned mask) {
    // Mask and value are shifted together until the mask's lowest set bit is bit 0, so the field
    // has the value of its bits alone: byte 0x6A under mask 0xE0 gives 0x60, then 3. The test for
    // a zero mask ends the loop that would otherwise never stop.
    unsigned v = Peek() & mask;
    while (mask && !(mask & 1)) mask >>= 1, v >>= 1;
    Add(f, v);
  }
  void Rest(const std::string& f) {
    // Nothing left means no field at all, so callers may end with Rest without adding an empty
    // one, and a second Rest after a nested one is harmless.
    if (Left() == 0) return;
    Add(f, json{{"hex", Hex(data + off, Left())}});
    off = stop;
  }
  // A mark on the packet and not a value read from it: the text is empty and the cursor does not
  // move.
  void Expert(const std::string& f) { fields.push_back({f, ""}); }
  void TextField(const std::string& f, std::size_t n) {
    // The cursor passes all n bytes even when the text ends early at a 0 byte, so the padding is
    // skipped and the next field starts in its place.
    n = std::min(n, Left());
    Value(f, n, Text(data + off, n));
  }
};

// Tables and records the PBX sends and the server passes on ------------

void Numbering(View& c) {
  // Up to 96 entries of two bytes each; a lone byte at the end is left for the caller's Rest.
  for (int i = 0; i < 96 && c.Left() >= 2; ++i) {
    if (c.Peek() == code::access::kNoNumberMark) {
      // The mark takes the place of the first digit byte, and the second byte is then an access
      // code. The mark itself gets no field.
      ++c.off;
      c.Take("vornpbx.access");
    } else {
      std::string number = Digits(c.data + c.off, 4);
      while (!number.empty() && number.back() == ' ') number.pop_back();
      // The text loses its trailing blanks, but the entry still takes two bytes, however short the
      // number is.
      c.Value("vornpbx.number", 2, number);
    }
  }
}

void Groups(View& c) {
  for (int g = 1; g <= 8 && c.Left() >= 16; ++g) {
    // The group's number is counted here, from 1, and does not stand in the data. Each group is 16
    // bytes: the head and 15 places for members.
    c.Add("vornpbx.group", g);
    c.Take("vornpbx.group.head");
    for (int k = 1; k < 16; ++k) {
      // A place holding a value above the last extension has no member. It is passed over without
      // a field, but must still be stepped over to keep the groups 16 bytes apart.
      if (c.Peek() <= code::party::kExtension.last) c.Take("vornpbx.group.member");
      else ++c.off;
    }
  }
}

void Clock(View& c) {
  // These bytes are plain binary. The clock written towards the PBX has BCD in the same fields;
  // see WriteTable.
  for (const char* k : {"second", "minute", "hour", "day", "month", "unused"}) c.Take(std::string("vornpbx.clock.") + k);
  if (c.Left() >= 1) c.Value("vornpbx.clock.year", 1, 2000 + c.Peek());
  c.Take("vornpbx.clock.weekday");
}

constexpr std::size_t kConfigBytes = 39, kConfigCode = 13, kConfigOwn = 38;
void Config(View& c) {
  // The fields are read in the order of the tree, not of the bytes, so the cursor jumps; start is
  // what each offset is added to.
  const std::size_t start = c.off;
  if (c.Left() < kConfigBytes) {
    // Moving to the end also leaves nothing for the caller's Rest, so a configuration that is too
    // short gives no fields of its own and no data field.
    c.off = c.stop;
    return;
  }
  c.off = start + kConfigCode;
  c.Value("vornpbx.config.code", 2, Digits(c.data + c.off, 4));
  // One field of the same name for each row of the feature list, in the list's order, each read at
  // the row's own byte.
  for (const auto& f : code::feature::kRows) {
    c.off = start + f.configByte;
    c.Take("vornpbx.config.feature");
  }
  c.off = start + kConfigOwn;
  c.Take("vornpbx.own_extension");
  // Puts the cursor behind the whole block, whatever was read last, so that the caller's Rest
  // shows only bytes beyond the 39.
  c.off = start + kConfigBytes;
}

void Display(View& c) { c.TextField("vornpbx.display", 25); }

// Event records ------------------------------------------------------------

constexpr unsigned kLineMask = code::lead::kLineMask;

void LineRecord(View& c, bool longForm) {
  c.Take("vornpbx.rec.lead");
  // The lead byte is shown twice, whole and as its line bits. Bits reads at the cursor, so the
  // cursor goes back one byte and then over it again.
  --c.off;
  c.Bits("vornpbx.rec.line", kLineMask);
  ++c.off;
  // With the lead these make the 6 bytes of a short record, the length RecordLength gives it.
  for (const char* f : {"vornpbx.rec.p1", "vornpbx.rec.p2", "vornpbx.rec.p3", "vornpbx.rec.p4", "vornpbx.rec.kind"})
    c.Take(f);
  if (!longForm) return;
  // The seventh byte says how many bytes follow it. RecordLength has already made sure that they
  // are there, so n is not negative here.
  const long n = c.Take("vornpbx.rec.n");
  // The part keeps the reads within those n bytes: when n is small, the later fields are simply
  // absent and are not taken from the next record.
  View r = c.Sub(n);
  r.Take("vornpbx.rec.attr_a");
  r.Take("vornpbx.rec.attr_b");
  r.Take("vornpbx.rec.line_info");
  const long count = r.Take("vornpbx.rec.digit_count");
  // At most 10 bytes of digits, two to a byte. With n = 8 the four fields before leave 4 bytes, so
  // a count of 12 is cut to 8 digits. The field covers the room even when count is smaller.
  const std::size_t room = std::min<std::size_t>(10, r.Left());
  if (count >= 0 && room > 0) {
    r.Value("vornpbx.rec.digits", room, Digits(r.data + r.off, std::min<std::size_t>(count, 2 * room)));
  }
  r.Rest("vornpbx.rec.rest");
  c.Join(r);
  // r had a cursor of its own, so the record's is moved here by the full n.
  c.off += n;
}

void ListRecord(View& c, const code::RecordLead& lead) {
  const unsigned first = c.Peek();
  c.Take("vornpbx.rec.lead");
  // Only the party list has a selector in its lead and whole bytes as entries; the other lists
  // hold lines of 7 bits.
  const bool partyList = lead.end == code::lead::kPartyListEnd;
  if (partyList) {
    --c.off;
    c.Bits("vornpbx.rec.selector", code::lead::kSelectorMask);
    ++c.off;
    // The state is not in the record. It follows from the selector by its row in the list, and is
    // left out when the selector has no row.
    if (const auto* s = code::Find(code::selector::kRows, first & code::lead::kSelectorMask))
      c.Add("vornpbx.rec.state", s->state);
  }
  // There is no check of the length in this loop: it ends because RecordLength has found the end
  // byte within the record. Do not call this with a list that was not measured first.
  while (c.Peek() != lead.end) {
    if (partyList) {
      c.Take("vornpbx.rec.party");
    } else if (first == code::lead::kSpecialLineList) {
      // The entries of this one list show the line bits alone; in the other line lists the freed
      // bit is shown as well.
      c.Bits("vornpbx.list.line", 0x7F);
      ++c.off;
    } else {
      c.Bits("vornpbx.list.line", 0x7F);
      c.Bits("vornpbx.list.freed", code::lead::kFreedBit);
      ++c.off;
    }
  }
  c.Take("vornpbx.rec.end");
}

// How far a record runs, 0 when it runs past the end of the message.
std::size_t RecordLength(const View& c, const code::RecordLead& r) {
  using Form = code::RecordForm;
  const std::size_t left = c.Left();
  switch (r.form) {
    case Form::kOneByte: return 1;
    case Form::kTwoBytes: return left >= 2 ? 2 : 0;
    case Form::kShortRecord: return left >= 6 ? 6 : 0;
    case Form::kLongRecord: {
      // Byte 6 can be read only when 7 bytes are there. With 14 in it the record is 7 + 14 = 21
      // bytes long.
      if (left < 7) return 0;
      const std::size_t n = 7 + c.Peek(6);
      return left >= n ? n : 0;
    }
    case Form::kList:
      // The search starts behind the lead, and the length includes the end byte: lead, two entries
      // and the end make i = 3 and a length of 4.
      for (std::size_t i = 1; i < left; ++i)
        if (c.Peek(i) == r.end) return i + 1;
      return 0;
  }
  return 0;
}

void EventRecords(View& c) {
  using Form = code::RecordForm;
  while (c.Left() > 0) {
    // The row is used without a test for null, so the list of leads has to have a row for each
    // value that a record can begin with.
    const code::RecordLead& r = *code::Find(code::lead::kRows, c.Peek());
    const std::size_t len = RecordLength(c, r);
    // Without a length the next record cannot be found. The lead is still named, the rest goes out
    // as raw data, and reading stops.
    if (len == 0) {
      c.Expert("vornpbx.overrun");
      c.Take("vornpbx.rec.lead");
      c.Rest("vornpbx.data");
      return;
    }
    // Each record is read in a view of exactly its own bytes, so a mistake in one cannot take
    // bytes from the next.
    View rc = c.Sub(len);
    if (r.form == Form::kOneByte) {
      rc.Take("vornpbx.rec.lead");
      --rc.off;
      rc.Bits("vornpbx.rec.line", kLineMask);
    } else if (r.form == Form::kTwoBytes) {
      rc.Take("vornpbx.rec.lead");
      rc.Take("vornpbx.rec.seq");
    } else if (r.form == Form::kList) {
      ListRecord(rc, r);
    } else {
      LineRecord(rc, r.form == Form::kLongRecord);
    }
    c.Join(rc);
    // Moves by the measured length and not by what the reader used up, which keeps the records in
    // step.
    c.off += len;
  }
}

// A PBX message: the type, then its data by the shape of its type ---------

void Notice(View& c) { c.Take("vornpbx.notice"); }

void PbxMessage(View& c, long header) {
  using S = code::PbxShape;
  // header is the frame's header byte, or -1 when there is none to show, as with a body-only
  // packet or a debug record.
  const long type = c.Take("vornpbx.msg_type");
  if (type < 0) return;
  const code::PbxMessage* r = code::Find(code::pbxmsg::kRows, type);
  if (!r) return c.Rest("vornpbx.data");
  // A short message is marked but still read: Take leaves out the fields that are not there.
  if (c.Left() < r->minLength) c.Expert("vornpbx.short");
  // The extension comes from the frame's header, not from the message, so it is added without
  // moving the cursor.
  if (type == code::pbxmsg::kReportIn && header >= 0) c.Add("vornpbx.own_extension", header);
  // This type is told by its code ahead of its shape, because its two bytes are shown as parties
  // and not as plain values.
  if (type == code::pbxmsg::kPairState) {
    c.Take("vornpbx.rec.p1");
    c.Take("vornpbx.rec.p2");
  } else {
    // Shapes with an empty function leave all their bytes to the Rest below. A new shape needs an
    // entry here, since at() throws for one that is missing.
    static const std::map<S, std::function<void(View&)>> shapes = {
        {S::kNotice, Notice},
        {S::kEventRecords, EventRecords},
        {S::kBytes, [](View&) {}},
        {S::kNumbering, Numbering},
        {S::kGroups, Groups},
        {S::kClock, Clock},
        {S::kConfig, Config},
        {S::kTableData, [](View& v) { v.Take("vornpbx.table"); }},
        {S::kDataReply, [](View& v) { v.Take("vornpbx.request"); }},
        {S::kDisplay, Display},
        {S::kByte, [](View& v) { v.Take("vornpbx.value"); }},
        {S::kPair, [](View& v) { v.Take("vornpbx.value"), v.Take("vornpbx.value2"); }},
        {S::kNone, [](View&) {}},
        {S::kParty, [](View& v) { v.Take("vornpbx.party"); }},
    };
    shapes.at(r->shape)(c);
  }
  c.Rest("vornpbx.data");
}

// A frame's data towards the PBX --------------------------------------------

unsigned Bcd(unsigned v) { return (v >> 4) * 10 + (v & 0x0F); }

void WriteTable(View& c) {
  const long table = c.Take("vornpbx.table");
  // The 8 bytes are the marker, five parts from second to month, the year and the weekday. With
  // fewer, or for another table, the bytes are left to the Rest in Command.
  if (table == code::table::kClock && c.Left() >= 8) {
    c.Take("vornpbx.clock.marker");
    for (const char* k : {"second", "minute", "hour", "day", "month"})
      c.Value(std::string("vornpbx.clock.") + k, 1, Bcd(c.Peek()));
    // The raw byte is BCD, so 0x25 stands for the year 2025.
    c.Value("vornpbx.clock.year", 1, 2000 + Bcd(c.Peek()));
    c.Value("vornpbx.clock.weekday", 1, Bcd(c.Peek()));
  }
}

void Number(View& c) {
  c.Take("vornpbx.number_flag");
  if (c.Left() == 0) return;
  const unsigned sl = c.Peek();
  // One byte holds two fields: 0x6A is 3 in the top three bits and a length of 10 in the lower
  // five.
  c.Bits("vornpbx.number_s", 0xE0);
  c.Bits("vornpbx.number_length", 0x1F);
  ++c.off;
  const std::size_t room = std::min<std::size_t>(10, c.Left());
  // The length can say up to 31, but 10 bytes hold 20 digits, so the count is limited to two for
  // each byte present.
  if (room > 0) c.Value("vornpbx.digits", room, Digits(c.data + c.off, std::min<std::size_t>(sl & 0x1F, 2 * room)));
}

void Command(View& c) {
  namespace pc = code::pbxcmd;
  // This is -1 when the frame ends before the command. Cast to a byte for the lookup below, that
  // would look like 0xFF, hence the extra test of cmd >= 0 there.
  const long cmd = c.Take("vornpbx.command");
  static const std::map<std::uint8_t, std::vector<std::string>> plain = {
      {pc::kReadTable, {"vornpbx.table"}},
      {pc::kDataRequest, {"vornpbx.request"}},
      {pc::kLineCommand, {"vornpbx.line"}},
      {pc::kLineParty, {"vornpbx.line", "vornpbx.party"}},
      {pc::kSetMode, {"vornpbx.mode"}},
      {pc::kExtensionInit, {"vornpbx.supervision", "vornpbx.extension"}},
      {pc::kFeature, {"vornpbx.party", "vornpbx.key"}},
      {pc::kRefreshLimit, {"vornpbx.seconds"}},
      {pc::kWithdrawRequest, {"vornpbx.standing"}},
      {pc::kPartyRequest, {"vornpbx.request"}},
  };
  if (cmd == pc::kWriteTable) {
    WriteTable(c);
  } else if (cmd == pc::kNumber) {
    Number(c);
  } else if (auto it = plain.find(static_cast<std::uint8_t>(cmd)); cmd >= 0 && it != plain.end()) {
    // The fields come out in the order of the list, which has to be their order in the frame.
    for (const auto& f : it->second) c.Take(f);
  }
  c.Rest("vornpbx.data");
}

void ServerFrameData(View& c) {
  namespace fr = code::frame;
  const long type = c.Take("vornpbx.frame_type");
  switch (type) {
    case fr::kKey:
    case fr::kKey2: c.Take("vornpbx.key"); break;
    case fr::kCommand: Command(c); break;
    case fr::kCommandAs:
      c.Take("vornpbx.party");
      c.Take("vornpbx.own_extension");
      Command(c);
      break;
    case fr::kKeysFor: {
      c.Take("vornpbx.party");
      const long n = c.Take("vornpbx.key_count");
      // A count larger than the bytes left adds no false keys: with 5 announced and 3 present,
      // three fields come out. A missing count is -1 and the loop does not run.
      for (long i = 0; i < n; ++i) c.Take("vornpbx.key");
      break;
    }
    case fr::kDebugPair:
      c.Take("vornpbx.debug_a");
      c.Take("vornpbx.debug_b");
      break;
    default: break;
  }
  // Command has already taken the rest in its two cases; this is for the other types, and for a
  // type that is not listed.
  c.Rest("vornpbx.data");
}

// The capture's packets ------------------------------------------------------

void Frame(View& c, const capture::LinkPacket& p) {
  namespace fl = capture::flag;
  const bool fromPbx = p.direction == capture::Direction::kFromPbx;
  if (p.flags & fl::kBodyOnly) {
    // Even without its framing, a body towards the PBX begins with the sequence byte; one from the
    // PBX begins with the message type.
    if (!fromPbx) c.Take("vornpbx.seq");
    View body = c.Sub(c.Left());
    fromPbx ? PbxMessage(body, -1) : ServerFrameData(body);
    c.Join(body);
    if (p.flags & fl::kBadFcs) {
      // There is no FCS in the bytes to check, so the status comes from the flag. Without the flag
      // no status is added.
      c.Add("vornpbx.fcs.status", 0);
      c.Expert("vornpbx.bad_fcs");
    }
    return;
  }
  const std::size_t start = c.off;
  c.Take("vornpbx.start");
  const long header = fromPbx ? c.Take("vornpbx.header") : -1;
  const long length = std::max(0L, c.Take("vornpbx.length"));
  // Towards the PBX the length counts the sequence byte too, which is taken separately, so the
  // body is one byte less.
  const long body = fromPbx ? length : length - 1;
  // What must still follow is the body, the two bytes of the FCS and, towards the PBX, the
  // sequence byte. A length of 5 asks for 7 bytes in both directions: 5 + 2, or 4 + 2 + 1.
  const bool whole = length >= 1 && c.Left() >= static_cast<std::size_t>(body + 2 + (fromPbx ? 0 : 1));
  if ((p.flags & fl::kCutOff) || !whole) {
    c.Expert("vornpbx.cut_off");
    // A frame that is not whole is shown raw from here on, the sequence byte included, and no FCS
    // is worked out.
    c.Rest("vornpbx.data");
    return;
  }
  if (!fromPbx) c.Take("vornpbx.seq");
  View b = c.Sub(body);
  fromPbx ? PbxMessage(b, header) : ServerFrameData(b);
  c.Join(b);
  c.off += body;
  // The sum runs from the byte after the start byte to the last byte of the body, so it covers
  // header, length and sequence. It must be worked out before the FCS is taken, because its end is
  // the cursor.
  const std::uint16_t computed = Crc16X25(c.data + start + 1, c.off - start - 1);
  const long fcs = c.Take("vornpbx.fcs");
  c.Add("vornpbx.fcs.computed", computed);
  c.Add("vornpbx.fcs.status", fcs == computed ? 1 : 0);
  if (fcs != computed) c.Expert("vornpbx.bad_fcs");
}

void Event(View& c, capture::Event e) {
  using E = capture::Event;
  c.Expert("vornlink.link_event");
  if (e == E::kPortOpened && c.Left() >= 1) {
    c.Take("vornlink.port_state");
    // Back onto the state byte, whose two flags are shown as fields of their own after the whole.
    --c.off;
    c.Bits("vornlink.port_state.closed_first", capture::port_state::kClosedFirst);
    c.Bits("vornlink.port_state.open_now", capture::port_state::kOpenNow);
    ++c.off;
  } else if (e == E::kSilentSecond) {
    c.Take("vornlink.silent_count");
  } else if (e == E::kPollGap) {
    c.Take("vornlink.poll_gap");
  } else if (e == E::kRefused) {
    c.Take("vornlink.refused");
  }
  c.Rest("vornlink.event_data");
}

json Packet(const capture::LinkPacket& p) {
  std::vector<std::uint8_t> raw(capture::kHeaderSize);
  // The header is encoded back into bytes and put before the packet's own, so its fields are read
  // from the bytes with the same cursor as everything else. raw has to outlive c, which only
  // points into it.
  capture::EncodeHeader(p.View(), raw.data());
  raw.insert(raw.end(), p.bytes.begin(), p.bytes.end());
  View c(raw.data(), 0, raw.size());
  for (const char* f : {"vornlink.version", "vornlink.header_length", "vornlink.direction", "vornlink.kind"}) c.Take(f);
  c.Take("vornlink.flags");
  // The flags byte is shown whole first, then bit by bit from the same place.
  --c.off;
  c.Bits("vornlink.flags.body_only", capture::flag::kBodyOnly);
  c.Bits("vornlink.flags.bad_fcs", capture::flag::kBadFcs);
  c.Bits("vornlink.flags.cut_off", capture::flag::kCutOff);
  ++c.off;
  c.Take("vornlink.event");
  c.Take("vornlink.reserved");
  switch (p.kind) {
    case capture::Kind::kFrame: Frame(c, p); break;
    case capture::Kind::kAck:
      c.Take("vornlink.ack");
      c.Rest("vornlink.bytes");
      break;
    case capture::Kind::kEvent: Event(c, p.event); break;
    case capture::Kind::kBytes: c.Rest("vornlink.bytes"); break;
  }
  return c.fields;
}

// Application frames ----------------------------------------------------------

void Text0(View& c, const char* f = "vornapp.text") {
  if (c.Left()) c.TextField(f, c.Left());
}
void LengthData(View& c) {
  // The length is shown as it stands but does not limit the data, which runs to the end of the
  // frame.
  c.Take("vornapp.data_length");
  c.Rest("vornapp.data");
}

void AppCommand(View& c) {
  using S = code::CommandShape;
  namespace cm = code::cmd;
  const long cmd = c.Take("vornapp.command");
  const code::Command* r = code::Find(cm::kRows, cmd);
  if (r) {
    // Commands and messages of applications use the same mark for a short frame as the PBX
    // messages do.
    if (c.Left() < r->minLength) c.Expert("vornpbx.short");
    // Commands whose bytes have a closer meaning than their shape tells, such as a key or a table
    // in place of a plain value. They are looked up first, by code; the shape decides for the
    // rest.
    static const std::map<std::uint8_t, std::vector<std::string>> byName = {
        {cm::kSetMode, {"vornapp.mode"}},          {cm::kKey, {"vornapp.key"}},
        {cm::kDigit2, {"vornapp.key"}},            {cm::kReadTable, {"vornapp.table"}},
        {cm::kPartyFeature, {"vornapp.party", "vornapp.key"}}, {cm::kEventFilter, {"vornapp.party"}},
    };
    static const std::map<S, std::vector<std::string>> plain = {
        {S::kNone, {}},
        {S::kParty, {"vornapp.party"}},
        {S::kLine, {"vornapp.line"}},
        {S::kByte, {"vornapp.value"}},
        {S::kPartyByte, {"vornapp.party", "vornapp.value"}},
        {S::kLineParty, {"vornapp.line", "vornapp.party"}},
        {S::kByteParty, {"vornapp.value", "vornapp.party"}},
        {S::kSubscription, {"vornapp.type", "vornapp.value"}},
    };
    if (auto it = byName.find(r->first); it != byName.end()) {
      for (const auto& f : it->second) c.Take(f);
    } else if (auto p = plain.find(r->shape); p != plain.end()) {
      for (const auto& f : p->second) c.Take(f);
    } else {
      switch (r->shape) {
        case S::kText: Text0(c); break;
        case S::kByteText:
          c.Take("vornapp.value");
          Text0(c);
          break;
        case S::kPartyKeys: {
          c.Take("vornapp.party");
          const long n = c.Take("vornapp.key_count");
          for (long i = 0; i < n; ++i) c.Take("vornapp.key");
          break;
        }
        case S::kPartyData:
          c.Take("vornapp.party");
          LengthData(c);
          break;
        case S::kIdData:
          c.Take("vornapp.id");
          LengthData(c);
          break;
        case S::kPartyCommand:
          c.Take("vornapp.value");
          c.Take("vornapp.party");
          LengthData(c);
          break;
        case S::kPassword: {
          const long n = std::max(0L, c.Take("vornapp.password_length"));
          // The announced length is cut to the bytes present, and a missing length counts as 0.
          // Bytes behind the password go to the Rest at the end.
          const std::size_t m = std::min<std::size_t>(n, c.Left());
          if (c.Left()) c.Value("vornapp.password", m, std::string(c.data + c.off, c.data + c.off + m));
          break;
        }
        default: break;
      }
    }
  }
  c.Rest("vornapp.data");
}

void LineRecord30(View& c) {
  // The 30 bytes are seven single ones, 21 of digits as text and two attributes. A shorter record
  // is only marked, and its bytes appear as data through the Rest in AppMessage.
  if (c.Left() < 30) return c.Expert("vornpbx.short");
  for (const char* f : {"vornapp.line", "vornapp.party_a", "vornapp.party_b", "vornapp.party_c", "vornapp.state",
                        "vornapp.info", "vornapp.digit_count"})
    c.Take(f);
  c.TextField("vornapp.digits", 21);
  c.Take("vornapp.attr_a");
  c.Take("vornapp.attr_b");
}

void QueryReply(View& c) {
  namespace cm = code::cmd;
  // The reply begins with the code of the query it answers, and that code decides how the rest is
  // read.
  const long q = c.Take("vornapp.query");
  static const std::map<long, const char*> values = {
      {cm::kQueryOwnExtension, "vornapp.party"}, {cm::kQueryPartyState, "vornapp.state"},
      {cm::kQueryPartyLine, "vornapp.line"},     {cm::kQueryLineState, "vornapp.state"},
      {cm::kQueryPartyA, "vornapp.party"},       {cm::kQueryPartyB, "vornapp.party"},
      {cm::kQueryPartyC, "vornapp.party"},       {cm::kQueryPartyOfNumber, "vornapp.party"},
  };
  if (q == cm::kQueryLineDigits || q == cm::kQueryNumberOfParty) {
    Text0(c);
  } else if (q == cm::kQuerySpecialLines) {
    // The count is shown, but the lines are read up to the end of the frame whatever it says.
    c.Take("vornapp.count");
    while (c.Left()) c.Bits("vornapp.special_line", 0x7F), ++c.off;
  } else if (q >= 0) {
    auto it = values.find(q);
    // A query without an entry still shows its one byte, as a plain value.
    c.Take(it == values.end() ? "vornapp.value" : it->second);
  }
}

void AppMessage(View& c) {
  using S = code::MessageShape;
  const long type = c.Take("vornapp.message");
  const code::AppMessage* r = code::Find(code::msg::kRows, type);
  if (r) {
    if (c.Left() < r->minLength) c.Expert("vornpbx.short");
    // A pair gives the same field twice, one for each byte. Shapes with an empty list leave
    // everything to the Rest below.
    static const std::map<S, std::vector<std::string>> plain = {
        {S::kCode, {"vornpbx.notice"}},
        {S::kByte, {"vornapp.value"}},
        {S::kState, {"vornapp.state"}},
        {S::kTableData, {"vornapp.table"}},
        {S::kPair, {"vornapp.value", "vornapp.value"}},
        {S::kPartyState, {"vornapp.party", "vornapp.state"}},
        {S::kEmpty, {}},
        {S::kBytes, {}},
        {S::kLock, {"vornapp.party", "vornapp.granted"}},
        {S::kPartyReply, {"vornpbx.msg_type"}},
        {S::kMode, {"vornapp.mode"}},
        {S::kId, {"vornapp.id"}},
        {S::kDataReply, {"vornapp.value"}},
        {S::kParty, {"vornapp.party"}},
    };
    // Tested ahead of the shape, so that the two bytes of this message appear as parties.
    if (r->first == code::msg::kMessage26) {
      c.Take("vornapp.party_a");
      c.Take("vornapp.party_b");
    } else if (auto it = plain.find(r->shape); it != plain.end()) {
      for (const auto& f : it->second) c.Take(f);
    } else {
      switch (r->shape) {
        case S::kQueryReply: QueryReply(c); break;
        case S::kCodeList:
          while (c.Left()) c.Bits("vornapp.special_line", 0x7F), ++c.off;
          break;
        case S::kLineRecord: LineRecord30(c); break;
        // Display, numbering, configuration, clock and groups go through the readers of the PBX
        // messages, so their fields have vornpbx names here too.
        case S::kDisplay: Display(c); break;
        case S::kNumbering: Numbering(c); break;
        case S::kLineList:
          while (c.Left()) {
            c.Bits("vornpbx.list.line", 0x7F);
            c.Bits("vornpbx.list.freed", code::lead::kFreedBit);
            ++c.off;
          }
          break;
        case S::kConfig: Config(c); break;
        case S::kStatus: {
          const long s = c.Take("vornapp.status");
          // The text belongs to the code's row in the list and is not in the frame; a status
          // without a row gets none.
          if (const auto* st = code::Find(code::status::kRows, s)) c.Add("vornapp.status_text", st->text);
          break;
        }
        case S::kClock: Clock(c); break;
        case S::kGroups: Groups(c); break;
        default: break;
      }
    }
  }
  c.Rest("vornapp.data");
}

json AppFrame(bool toServer, const std::vector<std::uint8_t>& f, client::PbxPicture& picture) {
  View c(f.data(), 0, f.size());
  c.Take("vornapp.start");
  c.Take("vornapp.length");
  // The body is everything after the start byte and the two length bytes. The length field is
  // shown but not used to cut it.
  View body = c.Sub(c.Left());
  toServer ? AppCommand(body) : AppMessage(body);
  c.Join(body);
  json out = c.fields;
  // Start, two bytes of length and the type make 4 bytes, so f[3] is the type and the data begin
  // at f[4]. A shorter frame has no type to decode.
  if (!toServer && f.size() >= 4) {
    const auto d = client::DecodeMessage(f[3], f.data() + 4, f.size() - 4, picture);
    // The decoder's JSON text is parsed so that it is nested as a value and not as a quoted
    // string. The doubled braces make this last element an object, unlike the arrays before it.
    out.push_back({{"decoder", json::parse(d.json)}});
  }
  return out;
}

// The debug port's frames: the server's trace records, and the one command
// a debug client sends.
void DebugRecord(View& c) {
  const long type = c.Take("vorndebug.type");
  if (type == code::debug::kInjectPair) {
    c.Take("vornpbx.debug_a");
    c.Take("vornpbx.debug_b");
  } else if (type == code::debug::kFromPbx && c.Left()) {
    // Only looked at, not taken: below the first link event this byte is the type of a PBX
    // message, and PbxMessage has to read it itself.
    const unsigned first = c.Peek();
    if (first < code::debug::kFirstLinkEvent) {
      PbxMessage(c, -1);
    } else {
      c.Take("vorndebug.event");
      if (first == code::linkevent::kBadFcs) {
        c.Expert("vornpbx.bad_fcs");
        // Behind the event code stands the message as it was received, so it is read like any
        // other after the mark.
        PbxMessage(c, -1);
      } else if (first == code::linkevent::kBadLength) {
        c.Take("vornpbx.start");
        c.Take("vornpbx.header");
        c.Take("vornpbx.length");
      } else if (c.Left() >= 4) {
        c.Take("vorndebug.value");
      }
    }
  } else if (type == code::debug::kToPbx && c.Left() == 1) {
    // A single byte towards the PBX is an acknowledgement; anything longer is a sequence byte and
    // a frame's data.
    c.Take("vorndebug.ack");
  } else if (type == code::debug::kToPbx && c.Left() > 1) {
    c.Take("vornpbx.seq");
    ServerFrameData(c);
  }
  c.Rest("vornpbx.data");
}

json DebugFrame(const std::vector<std::uint8_t>& f) {
  View c(f.data(), 0, f.size());
  c.Take("vorndebug.start");
  c.Take("vorndebug.length");
  // As in AppFrame, the body is all that follows the three bytes of start and length, whatever the
  // length says.
  View body = c.Sub(c.Left());
  DebugRecord(body);
  c.Join(body);
  return c.fields;
}

std::vector<std::uint8_t> FromHex(const std::string& s) {
  std::vector<std::uint8_t> out;
  // Takes two digits at a time and drops an odd one at the end: "0A1" gives the one byte 0x0A.
  // Text that is not hex makes stoul throw.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "capture" && argc == 3) {
    std::vector<capture::LinkPacket> packets;
    std::string error;
    if (!capture::ReadCaptureFile(argv[2], packets, error)) {
      std::fprintf(stderr, "wire_view: %s: %s\n", argv[2], error.c_str());
      return 2;
    }
    for (const auto& p : packets) std::cout << Packet(p).dump() << "\n";
    return 0;
  }
  if (mode == "app" && argc == 2) {
    // One picture for the whole run: it is passed to the decoder with each message in turn, so the
    // lines belong in the order of the session.
    client::PbxPicture picture;
    std::string line;
    while (std::getline(std::cin, line)) {
      // The letter, a blank and at least one more character; shorter lines are skipped and print
      // nothing, so output lines match only the lines that were read.
      if (line.size() < 3) continue;
      const auto frame = FromHex(line.substr(2));
      // Only 'd' and 'c' are tested for; a line with any other letter is read as a message to the
      // application.
      std::cout << (line[0] == 'd' ? DebugFrame(frame) : AppFrame(line[0] == 'c', frame, picture)).dump() << "\n";
    }
    return 0;
  }
  if (mode == "trace" && argc == 3) {
    // Debug records, "TYPE HEX" a line, into a capture as vornlocate writes
    // it, a millisecond apart.
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 2;
    // The variable does not hide the namespace of the same name: before :: only namespaces and
    // types are looked up, so capture::PacketView below still works.
    StreamingCapture capture(out, "wire_view");
    std::string line;
    std::int64_t timeUs = 1000000;
    while (std::getline(std::cin, line)) {
      if (line.size() < 3) continue;
      // The type is exactly two hex digits, with the data from the fourth character on; "01 "
      // alone is a record without data.
      const auto type = static_cast<std::uint8_t>(std::stoul(line.substr(0, 2), nullptr, 16));
      const auto data = FromHex(line.substr(3));
      capture::PacketView packet;
      // The time moves on for each record, even one that Convert turns down and that is not
      // written. The first is stamped 1001000 microseconds.
      if (TraceCapture::Convert(type, data.data(), data.size(), timeUs += 1000, packet)) capture.Write(packet);
    }
    // Closing writes out what is still buffered, so a failed write may show only here; it counts
    // as a failure of the run.
    return std::fclose(out) == 0 ? 0 : 2;
  }
  std::fprintf(stderr, "usage: wire_view capture FILE | wire_view app < frames | wire_view trace OUT < records\n");
  return 2;
}
