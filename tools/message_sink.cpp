/*
 * Builds two outputs from one pass over a message: a text line for people and an ordered JSON
 * object for scripts. Field methods shape a value and its words and hand both to Put, which stores
 * the pair. Nested lists and objects get sinks that append to the same line but point at an inner
 * JSON value, so the words keep the order of the calls at any depth. MessageSink owns both
 * outputs.
 */
#include "tools/message_sink.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "pbx/protocol_codes.h"
#include "tools/json_writer.h"

namespace vorn::client {

namespace {

using Json = nlohmann::ordered_json;

std::string Hex2(std::uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

bool IsExtension(std::uint8_t p) { return code::party::kExtension.Has(p); }

}  // namespace

std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) out += (c >= ' ' && c <= '~') ? c : '?';
  return out;
}

// The separator goes before each byte but the first, so none trails: "01 a2", or "01a2" when it is
// empty.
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

// A key used twice keeps its first place in the object but takes the later value, while the line
// keeps the words of both.
FieldSink& FieldSink::Put(const std::string& key, Json value, const std::string& shown) {
  (*object_)[key] = std::move(value);
  *line_ += shown;
  return *this;
}

FieldSink& FieldSink::Say(const std::string& words) {
  *line_ += words;
  return *this;
}

FieldSink& FieldSink::Number(const std::string& key, long value) { return Put(key, value, std::to_string(value)); }

FieldSink& FieldSink::Number(const std::string& key, long value, const std::string& shown) {
  return Put(key, value, shown);
}

FieldSink& FieldSink::Code(const std::string& key, std::uint8_t value) { return Put(key, value, Hex2(value)); }

FieldSink& FieldSink::Word(const std::string& key, const std::string& value, const std::string& shown) {
  return Put(key, value, shown);
}

FieldSink& FieldSink::Text(const std::string& key, const std::string& value) {
  return Put(key, value, "\"" + Printable(value) + "\"");
}

FieldSink& FieldSink::Flag(const std::string& key, bool value, const char* yes, const char* no) {
  return Put(key, value, value ? yes : no);
}

FieldSink& FieldSink::Bytes(const std::string& key, const std::uint8_t* data, std::size_t n) {
  return Bytes(key, data, n, HexBytes(data, n));
}

FieldSink& FieldSink::Bytes(const std::string& key, const std::uint8_t* data, std::size_t n,
                            const std::string& shown) {
  return Put(key, HexBytes(data, n, ""), shown);
}

// An extension has no name before the numbering has come (the
// configuration comes first in the snapshot): "ext17" then would be a
// second name for what is "2017" a moment later.
FieldSink& FieldSink::Party(const std::string& key, std::uint8_t p, PartyOnLine how) {
  const PbxPicture& pic = *picture_;
  const bool named = !IsExtension(p) || pic.hasNumbers();
  Json party = Json::object();
  party["code"] = p;
  if (named) party["name"] = pic.PartyName(p);
  std::string shown;
  switch (how) {
    case PartyOnLine::kName: shown = pic.PartyName(p); break;
    case PartyOnLine::kNameAndCode: shown = pic.PartyName(p) + " (" + std::to_string(p) + ")"; break;
    case PartyOnLine::kCodeUntilNamed:
      shown = named ? pic.PartyName(p) + " (" + std::to_string(p) + ")" : std::to_string(p);
      break;
    case PartyOnLine::kNotShown: break;
  }
  return Put(key, std::move(party), shown);
}

// Unlike Party, this gives a name even before the numbering has come, so "ext17" can appear in the
// JSON.
FieldSink& FieldSink::PartyValue(std::uint8_t p) {
  const std::string name = picture_->PartyName(p);
  Put("value", p, name + " (" + std::to_string(p) + ")");
  return Put("name", name, "");
}

FieldSink& FieldSink::State(const std::string& key, std::uint8_t state) {
  const char* name = code::StateName(state);
  Put(key, state, "state " + Hex2(state) + (name ? std::string(" ") + name : std::string()));
  if (name) Put("stateName", name, "");
  return *this;
}

FieldSink& FieldSink::List(const std::string& key, const std::function<void(ListSink&)>& items) {
  // The inner sink will point into the parent's storage. `items` must not add keys to the parent:
  // that can move its elements and leave the pointer dangling.
  Json& array = (*object_)[key] = Json::array();
  ListSink list(line_, &array, picture_);
  items(list);
  return *this;
}

FieldSink& FieldSink::Object(const std::string& key, const std::function<void(FieldSink&)>& members) {
  Json& object = (*object_)[key] = Json::object();
  FieldSink inner(line_, &object, picture_);
  members(inner);
  return *this;
}

ListSink& ListSink::Put(Json value, const std::string& shown) {
  array_->push_back(std::move(value));
  *line_ += shown;
  return *this;
}

ListSink& ListSink::Say(const std::string& words) {
  *line_ += words;
  return *this;
}

ListSink& ListSink::Number(long value, const std::string& shown) { return Put(value, shown); }

ListSink& ListSink::String(const std::string& value, const std::string& shown) { return Put(value, shown); }

ListSink& ListSink::List(const std::function<void(ListSink&)>& items) {
  array_->push_back(Json::array());
  // back() is taken after the push, which may move earlier items; nothing may be added to the
  // outer list until `items` returns.
  ListSink inner(line_, &array_->back(), picture_);
  items(inner);
  return *this;
}

// The base is built before text_ and root_, so it only stores the line's address and gets no
// object yet; the body sets object_ once root_ exists.
MessageSink::MessageSink(std::uint8_t type, const char* msgName, const PbxPicture& picture)
    : FieldSink(&text_, nullptr, &picture), root_(std::make_unique<Json>(Json::object())) {
  object_ = root_.get();
  (*root_)["type"] = type;
  (*root_)["msg"] = msgName;
}

// Defined here because deleting root_ needs the complete JSON type, which the header only
// declares.
MessageSink::~MessageSink() = default;

// Goes through JsonText because wire bytes may be invalid UTF-8, on which a plain dump() throws by
// default.
std::string MessageSink::json() const { return JsonText(*root_); }

}  // namespace vorn::client
