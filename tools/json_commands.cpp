/*
 * Turns the text of one JSON command into the words of the same command typed. ReadJsonCommand
 * parses the text, takes the id, finds the command's form in the table and refuses fields the form
 * does not know. Then it goes through the form's fields in order and lets Words check each value
 * and append it. The first thing wrong ends the reading with error set, and what was filled in
 * until then stays, so error must be looked at before words.
 */
#include "tools/json_commands.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/client_commands.h"
#include "tools/pbx_picture.h"

namespace vorn::client {

namespace {

using nlohmann::json;
using Kind = CommandField::Kind;

// The field's value as the words the typed command would have; false, with
// `error` set, when it is not of the field's kind.
bool Words(const CommandField& f, const json& v, std::vector<std::string>& words, std::string& error) {
  auto fail = [&](const std::string& what) {
    error = "'" + f.name + "' must be " + what;
    return false;
  };
  auto byte = [&](const json& x, std::string& out) {
    // Takes whole numbers only: 10 passes, 10.0 and "10" do not. No range is checked here, so 300
    // becomes the word "300"; only kCode has limits of its own.
    if (!x.is_number_integer()) return false;
    out = std::to_string(x.get<long long>());
    return true;
  };
  std::string w;
  switch (f.kind) {
    case Kind::kByte:
    case Kind::kOptionalByte:
      if (!byte(v, w)) return fail("a number");
      words.push_back(w);
      return true;
    case Kind::kCode: {
      // The range check also keeps the text to two digits, which fit the buffer below: 10 gives
      // "0a", 255 gives "ff".
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255)
        return fail("a command code from 0 to 255");
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(v.get<long long>()));
      words.push_back(hex);
      return true;
    }
    case Kind::kPartyOrOff:
      // Must come before the shared party code, which would take the text "off" for a dialled
      // number and make "@off" of it.
      if (v.is_null() || v == "off") {
        words.push_back("off");
        return true;
      }
      [[fallthrough]];
    case Kind::kParty:
      // A party object as the messages carry it, its code, or the number
      // dialled for it.
      if (v.is_object() && v.contains("code") && byte(v["code"], w)) {
        words.push_back(w);
        return true;
      }
      if (byte(v, w)) {
        words.push_back(w);
        return true;
      }
      // The "@" keeps a dialled number apart from a code: 10 gives "10", but the text "10" gives
      // "@10". It must be a single word, since a blank inside would read as two arguments.
      if (v.is_string() && !v.get<std::string>().empty() && SplitWords(v.get<std::string>()).size() == 1) {
        words.push_back("@" + v.get<std::string>());
        return true;
      }
      return fail(f.kind == Kind::kPartyOrOff ? "a party (its code, its number as text or a party object) or \"off\""
                                              : "a party (its code, its number as text or a party object)");
    case Kind::kText: {
      // The text is split as a typed line would be, so each of its words is an entry of its own.
      if (!v.is_string() || SplitWords(v.get<std::string>()).empty()) return fail("a text that is not empty");
      for (const std::string& part : SplitWords(v.get<std::string>())) words.push_back(part);
      return true;
    }
    case Kind::kBytes:
      if (!v.is_array() || v.empty()) return fail("an array of numbers");
      for (const json& x : v) {
        if (!byte(x, w)) return fail("an array of numbers");
        words.push_back(w);
      }
      return true;
    case Kind::kHex:
      // An empty text is accepted and adds no words, the same as leaving the field out. Whether
      // the parts are hex digits is not checked here.
      if (!v.is_string()) return fail("bytes in hex, as a text");
      for (const std::string& part : SplitWords(v.get<std::string>())) words.push_back(part);
      return true;
    case Kind::kMessageType:
      if (v.is_string()) {
        const std::optional<std::uint8_t> type = MessageTypeNamed(v.get<std::string>());
        if (!type) return fail("a message type, by number or by name");
        words.push_back(std::to_string(*type));
        return true;
      }
      if (!byte(v, w)) return fail("a message type, by number or by name");
      words.push_back(w);
      return true;
  }
  return false;
}

bool Optional(Kind kind) { return kind == Kind::kOptionalByte || kind == Kind::kHex; }

}  // namespace

JsonCommand ReadJsonCommand(const std::string& text) {
  JsonCommand out;
  // With exceptions turned off, text that is not JSON gives a discarded value instead of a throw.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    out.error = "a command is a JSON object";
    return out;
  }
  if (const auto id = j.find("id"); id != j.end()) {
    if (!id->is_number() && !id->is_string()) {
      out.error = "'id' must be a number or a text";
      return out;
    }
    // dump() keeps the id as JSON: 7 stays 7, and a text keeps its quotes.
    out.id = id->dump();
  }
  const auto name = j.find("command");
  if (name == j.end() || !name->is_string()) {
    out.error = "no \"command\" (a text) in the object";
    return out;
  }
  out.name = name->get<std::string>();
  const std::optional<CommandForm> form = FindCommandForm(out.name);
  // The table's "raw" is spelt out; help, wait and quit are the typing
  // user's and have no JSON form.
  if (!form) {
    out.error = "unknown command '" + out.name + "'";
    return out;
  }
  std::vector<CommandField> fields = form->fields;
  // The log-on's password is the gateway's to hold, not the command's.
  const bool logOn = out.name == "logon";
  for (const auto& [key, value] : j.items()) {
    if (key == "command" || key == "id") continue;
    if (logOn && key == "password") continue;
    bool known = false;
    // An unknown name is an error and not skipped; otherwise a misspelt optional field would pass
    // unnoticed, as nothing later asks for it.
    for (const CommandField& f : fields) known = known || f.name == key;
    if (known) continue;
    std::string list;
    for (const CommandField& f : fields) list += (list.empty() ? "" : ", ") + f.name;
    out.error = out.name + " has no field '" + key + "'" + (list.empty() ? " (it takes none)" : " (its fields: " + list + ")");
    return out;
  }
  if (logOn) {
    const auto password = j.find("password");
    if (password == j.end() || !password->is_string()) {
      out.error = "logon needs 'password' (a text)";
      return out;
    }
    // Goes into its own member and not into words, so whoever handles the words does not get it
    // with them.
    out.password = password->get<std::string>();
  }
  // "query state" gives two words. The arguments follow in the order of the form, whatever their
  // order in the JSON object.
  out.words = SplitWords(out.name);
  for (const CommandField& f : fields) {
    const auto v = j.find(f.name);
    if (v == j.end()) {
      // Nothing is put in the place of a field left out, so the words of later fields move up.
      if (Optional(f.kind)) continue;
      out.error = out.name + " needs '" + f.name + "'";
      return out;
    }
    if (!Words(f, *v, out.words, out.error)) return out;
  }
  return out;
}

}  // namespace vorn::client
