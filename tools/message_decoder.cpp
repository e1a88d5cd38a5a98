#include "tools/message_decoder.h"

#include <cstdio>

#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "tools/client_commands.h"

namespace vorn::client {

namespace {

std::string Num(long v) { return std::to_string(v); }

std::string Hex2(std::uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// "state 0x87 hold", "state 0x43".
std::string StateText(std::uint8_t s, const char* name) {
  std::string t = "state " + Hex2(s);
  if (name) t += std::string(" ") + name;
  return t;
}

// Every party, in every message, is this object. An extension has no name
// before the numbering has come (the configuration comes first in the
// snapshot): "ext17" then would be a second name for what is "2017" a
// moment later.
std::string PartyJson(const PbxPicture& pic, std::uint8_t p) {
  JsonObject j;
  j.Add("code", p);
  if (p >= 96 || pic.hasNumbers()) j.Add("name", pic.PartyName(p));
  return j.str();
}

// The same for people: the code alone while the numbering is not known.
std::string PartyText(const PbxPicture& pic, std::uint8_t p) {
  if (p < 96 && !pic.hasNumbers()) return Num(p);
  return pic.PartyName(p) + " (" + Num(p) + ")";
}

// "own" for query 0x00: the query's name in the table of commands.
std::string QueryName(std::uint8_t code) {
  const char* name = code < cmd::kGroupCallControl ? CommandName(code) : nullptr;
  if (!name) return "unknown";
  const std::string full = name;
  const std::size_t blank = full.find(' ');
  return blank == std::string::npos ? full : full.substr(blank + 1);
}

// Bytes up to the first 0 (or the end) as text.
std::string CText(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && p[i] != 0; ++i) s += static_cast<char>(p[i]);
  return s;
}

Decoded LineRecord(std::uint8_t type, const std::uint8_t* r, std::size_t n, const PbxPicture& pic) {
  Decoded d;
  if (n < static_cast<std::size_t>(layout::kLineRecordBytes)) {
    d.text = "line record of " + Num(static_cast<long>(n)) + " bytes: " + HexBytes(r, n);
    d.json = JsonObject().Add("type", type).Add("msg", MessageName(type)).Add("data", HexBytes(r, n, "")).str();
    return d;
  }
  const std::uint8_t count = r[6] > layout::kMaxLineDigits ? 0 : r[6];
  const std::string digits = CText(r + layout::kLineDigitsOffset, count);
  const char* stateName = LineStateName(r[4]);
  d.text = "line " + Num(r[0]) + ": A=" + pic.PartyName(r[1]) + " B=" + pic.PartyName(r[2]) + " C=" +
           pic.PartyName(r[3]) + " " + StateText(r[4], stateName) + " info " + Num(r[5]) + " digits \"" +
           Printable(digits) + "\" attr " + Hex2(r[28]) + " " + Hex2(r[29]);
  JsonObject j;
  j.Add("type", type).Add("msg", MessageName(type)).Add("line", r[0]);
  j.AddRaw("a", PartyJson(pic, r[1])).AddRaw("b", PartyJson(pic, r[2])).AddRaw("c", PartyJson(pic, r[3]));
  j.Add("state", r[4]);
  if (stateName) j.Add("stateName", stateName);
  j.Add("info", r[5]).Add("digits", digits).Add("attrA", r[28]).Add("attrB", r[29]);
  d.json = j.str();
  return d;
}

Decoded QueryReply(const std::uint8_t* p, std::size_t n, const PbxPicture& pic) {
  Decoded d;
  JsonObject j;
  j.Add("type", 0).Add("msg", "query-reply");
  if (n == 0) {
    d.text = "query reply (empty)";
    d.json = j.str();
    return d;
  }
  const std::uint8_t code = p[0];
  const std::string name = QueryName(code);
  j.Add("query", name).Add("code", code);
  d.text = "query " + name + ": ";
  const std::uint8_t v = n > 1 ? p[1] : 0;
  switch (code) {
    case cmd::kQueryOwnExtension:
    case cmd::kQueryPartyA:
    case cmd::kQueryPartyB:
    case cmd::kQueryPartyC:
    case cmd::kQueryPartyOfNumber:
      d.text += pic.PartyName(v) + " (" + Num(v) + ")";
      j.Add("value", v).Add("name", pic.PartyName(v));
      break;
    case cmd::kQueryPartyState:
      d.text += StateText(v, PartyStateName(v));
      j.Add("value", v);
      if (PartyStateName(v)) j.Add("stateName", PartyStateName(v));
      break;
    case cmd::kQueryLineState:
      d.text += StateText(v, LineStateName(v));
      j.Add("value", v);
      if (LineStateName(v)) j.Add("stateName", LineStateName(v));
      break;
    case cmd::kQueryPartyLine:
      d.text += v == 0x6E ? std::string("none") : "line " + Num(v);
      j.Add("value", v);
      break;
    case cmd::kQueryLineDigits: {
      const std::string digits = CText(p + 1, n - 1);
      d.text += "\"" + Printable(digits) + "\"";
      j.Add("digits", digits);
      break;
    }
    case cmd::kQuerySpecialLines: {
      std::string list = "[";
      d.text += Num(v) + " lines";
      for (std::size_t i = 2; i < n; ++i) {
        list += (i > 2 ? "," : "") + Num(p[i]);
        d.text += " " + Num(p[i] & 0x7F);
      }
      j.Add("count", v).AddRaw("codes", list + "]");
      break;
    }
    case cmd::kQueryNumberOfParty: {
      const std::string shown = CText(p + 1, n - 1);
      d.text += "\"" + Printable(shown) + "\"";
      j.Add("display", shown);
      break;
    }
    default:
      d.text += Num(v);
      j.Add("value", v);
      break;
  }
  d.json = j.str();
  return d;
}

}  // namespace

std::string Printable(const std::string& s) {
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    out += (c >= 0x20 && c < 0x7F) ? ch : '?';
  }
  return out;
}

std::string HexBytes(const std::uint8_t* data, std::size_t n, const char* separator) {
  std::string out;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    if (i) out += separator;
    out += b;
  }
  return out;
}

Decoded DecodeMessage(std::uint8_t type, const std::uint8_t* p, std::size_t n, PbxPicture& pic) {
  Decoded d;
  const char* name = MessageName(type);
  JsonObject j;
  j.Add("type", type).Add("msg", name ? name : "unknown");
  auto raw = [&](const std::string& what) {
    d.text = what + (n ? ": " + HexBytes(p, n) : std::string());
    j.Add("data", HexBytes(p, n, ""));
  };
  switch (type) {
    case msg::kQueryReply: return QueryReply(p, n, pic);
    case msg::kLineEvent8:
    case msg::kLine:
    case msg::kLineEvent19:
    case msg::kLineEvent20: {
      Decoded line = LineRecord(type, p, n, pic);
      if (type != msg::kLine) line.text = std::string(name) + " " + line.text;
      return line;
    }
    case msg::kSpecialLines: {
      std::string list = "[";
      d.text = "special lines:";
      for (std::size_t i = 0; i < n; ++i) {
        list += (i ? "," : "") + Num(p[i]);
        d.text += " " + Num(p[i] & 0x7F);
      }
      if (n == 0) d.text += " none";
      j.AddRaw("codes", list + "]");
      break;
    }
    case msg::kOwnState:
      if (n < 1) {
        raw("own state");
        break;
      }
      d.text = "own extension " + StateText(p[0], PartyStateName(p[0]));
      j.Add("state", p[0]);
      if (PartyStateName(p[0])) j.Add("stateName", PartyStateName(p[0]));
      break;
    case msg::kNumbering: {
      if (n < static_cast<std::size_t>(layout::kNumberTableBytes)) {
        raw("numbering (short)");
        break;
      }
      pic.SetNumberTable(p);
      std::string list = "[";
      d.text = "numbering:";
      int numbered = 0;
      for (int i = 0; i < 96; ++i) {
        const std::string number = pic.ExtensionNumber(i);
        list += (i ? "," : "") + JsonString(number);
        if (number.empty()) continue;
        ++numbered;
        d.text += " " + Num(i) + "=" + number;
      }
      if (numbered == 0) d.text += " no numbers";
      j.AddRaw("numbers", list + "]");
      break;
    }
    case msg::kLineList: {
      std::string freeList = "[", idleList = "[";
      std::string freeText, idleText;
      for (std::size_t i = 0; i < n; ++i) {
        const int line = p[i] & 0x7F;
        std::string& l = (p[i] & 0x80) ? idleList : freeList;
        std::string& t = (p[i] & 0x80) ? idleText : freeText;
        l += (l.size() > 1 ? "," : "") + Num(line);
        t += " " + Num(line);
      }
      d.text = "lines";
      if (!freeText.empty()) d.text += " free" + freeText;
      if (!idleText.empty()) d.text += (freeText.empty() ? "" : ";") + std::string(" idle") + idleText;
      j.AddRaw("free", freeList + "]").AddRaw("idle", idleList + "]");
      break;
    }
    case msg::kTableReply:
      if (n > 0) j.Add("table", p[0]);
      d.text = "table reply" + (n ? " " + Num(p[0]) : std::string()) +
               (n > 1 ? ": " + HexBytes(p + 1, n - 1) : std::string());
      j.Add("data", HexBytes(n ? p + 1 : p, n ? n - 1 : 0, ""));
      break;
    case msg::kConfig: {
      if (n < static_cast<std::size_t>(layout::kPbxConfigBytes)) {
        raw("config (short)");
        break;
      }
      pic.SetConfig(p);
      const std::uint8_t own = p[layout::kOwnExtensionByte];
      std::string digits = "{";
      d.text = "config: own extension " + PartyText(pic, own) + ", feature digits";
      for (int k = 1; k <= 9; ++k) {
        digits += (k > 1 ? "," : "") + JsonString(Num(k)) + ":" + Num(pic.FeatureDigit(k));
        d.text += " " + Num(k) + "=" + Num(pic.FeatureDigit(k));
      }
      j.AddRaw("ownExtension", PartyJson(pic, own)).AddRaw("featureDigits", digits + "}").Add("data", HexBytes(p, n, ""));
      break;
    }
    case msg::kStatus: {
      const std::uint8_t code = n ? p[0] : 0;
      const char* text = StatusText(code);
      d.text = "status " + Num(code) + (text ? std::string(": ") + text : std::string());
      j.Add("code", code);
      if (text) j.Add("text", text);
      break;
    }
    case msg::kPartyState: {
      if (n < 2) {
        raw("party state");
        break;
      }
      d.text = "party " + pic.PartyName(p[0]) + " (" + Num(p[0]) + "): " + StateText(p[1], PartyStateName(p[1]));
      j.AddRaw("party", PartyJson(pic, p[0])).Add("state", p[1]);
      if (PartyStateName(p[1])) j.Add("stateName", PartyStateName(p[1]));
      break;
    }
    case msg::kSnapshotEnd: d.text = "end of snapshot"; break;
    case msg::kLock:
      if (n < 2) {
        raw("lock reply");
        break;
      }
      d.text = "lock " + pic.PartyName(p[0]) + " (" + Num(p[0]) + "): " + (p[1] ? "granted" : "held by another");
      j.AddRaw("party", PartyJson(pic, p[0])).AddBool("granted", p[1] != 0);
      break;
    case msg::kInitMode: {
      const std::uint8_t mode = n ? p[0] : 0;
      const char* label = InitModeName(mode);
      d.text = "initialization mode " + Num(mode) + (label ? std::string(" \"") + label + "\"" : std::string());
      j.Add("mode", mode);
      if (label) j.Add("modeName", label);
      break;
    }
    case msg::kPartyReply:
      // The PBX's whole answer: its message type (101..105), then its data.
      if (n > 0) j.Add("answer", p[0]);
      d.text = "party reply" + (n ? ", message " + Num(p[0]) : std::string()) +
               (n > 1 ? ": " + HexBytes(p + 1, n - 1) : std::string());
      j.Add("data", HexBytes(n ? p + 1 : p, n ? n - 1 : 0, ""));
      break;
    case msg::kDataReply:
      if (n > 0) j.Add("request", p[0]);
      d.text = "data reply" + (n ? " to " + Num(p[0]) : std::string()) +
               (n > 1 ? ": " + HexBytes(p + 1, n - 1) : std::string());
      j.Add("data", HexBytes(n ? p + 1 : p, n ? n - 1 : 0, ""));
      break;
    case msg::kTableWriteDone:
      // "writeId": an "id" is the sender's own name for its command.
      d.text = "table write done, id " + Num(n ? p[0] : 0);
      j.Add("writeId", n ? p[0] : 0);
      break;
    case msg::kGroups: {
      if (n < static_cast<std::size_t>(layout::kGroupTableBytes)) {
        raw("groups (short)");
        break;
      }
      std::string groups = "[";
      d.text = "groups:";
      for (int g = 0; g < 8; ++g) {
        std::string members = "[";
        std::string shown;
        for (int k = 1; k < layout::kGroupBytes; ++k) {
          const std::uint8_t m = p[g * layout::kGroupBytes + k];
          if (m >= 96) continue;  // not an extension
          members += (members.size() > 1 ? "," : "") + Num(m);
          shown += (shown.empty() ? "" : " ") + pic.PartyName(m);
        }
        groups += (g ? "," : "") + members + "]";
        d.text += " " + Num(g + 1) + "=[" + shown + "]";
      }
      j.AddRaw("groups", groups + "]");
      break;
    }
    case msg::kPbxMessage106:
      if (n > 0) j.AddRaw("party", PartyJson(pic, p[0]));
      raw("PBX message 106");
      break;
    case msg::kPbxCode: raw("PBX code"); break;
    case msg::kMessage26:
      // Two parties, as the line records name theirs.
      if (n >= 2) {
        d.text = "message 26: A=" + pic.PartyName(p[0]) + " (" + Num(p[0]) + ") B=" + pic.PartyName(p[1]) + " (" +
                 Num(p[1]) + ")";
        j.AddRaw("a", PartyJson(pic, p[0])).AddRaw("b", PartyJson(pic, p[1]));
      } else {
        raw("message 26 data");
      }
      break;
    case msg::kPbxClock: {
      // The PBX's clock record as it sent it: second, minute, hour, day,
      // month, (unused), year - 2000, day of week + 1 (1 = Sunday).
      if (n < 8) {
        raw("PBX clock");
        break;
      }
      static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
      char when[40];
      std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + p[6], p[4], p[3], p[2], p[1], p[0]);
      const char* day = p[7] >= 1 && p[7] <= 7 ? kDays[p[7] - 1] : nullptr;
      d.text = std::string("PBX clock ") + when + (day ? std::string(" ") + day : std::string());
      j.Add("year", 2000 + p[6]).Add("month", p[4]).Add("day", p[3]).Add("hour", p[2]).Add("minute", p[1]).Add("second", p[0]);
      if (day) j.Add("weekday", day);
      break;
    }
    default: raw(name ? name : "message " + Num(type)); break;
  }
  d.json = j.str();
  return d;
}

}  // namespace vorn::client
