#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/pbx_picture.h"

namespace vorn::client {

// How a party reads on a message's line. In JSON a party is always the
// same object, {"code": 1, "name": "2101"}, without the name while an
// extension has none (before the numbering has come).
enum class PartyOnLine {
  kName,            // "2101", "line 5", "ext3": the line records' A, B and C
  kNameAndCode,     // "2101 (1)"
  kCodeUntilNamed,  // "17" until the numbering names the extension, then "2117 (17)"
  kNotShown,        // in JSON only
};

class ListSink;

// Where a decoder writes a message's fields, each field once: a field adds
// its value under its key to the JSON object that scripts read and its
// words to the line that people read, in one order. The words between the
// fields (Say) are the line's alone; a field shown as "" is the JSON's
// alone. Lists and objects inside take their items the same way.
class FieldSink {
 public:
  FieldSink& Say(const std::string& words);
  // A number: decimal on the line, or as `shown`.
  FieldSink& Number(const std::string& key, long value);
  FieldSink& Number(const std::string& key, long value, const std::string& shown);
  // A code read in hex on the line: "0xA1".
  FieldSink& Code(const std::string& key, std::uint8_t value);
  // A text of the server's own (a name, a label): `shown` on the line.
  FieldSink& Word(const std::string& key, const std::string& value, const std::string& shown);
  // Text from the wire: quoted on the line, where anything but printable
  // ASCII is '?'; as it came in JSON.
  FieldSink& Text(const std::string& key, const std::string& value);
  FieldSink& Flag(const std::string& key, bool value, const char* yes, const char* no);
  // Bytes in hex: a blank between them on the line (or `shown`), run
  // together in JSON.
  FieldSink& Bytes(const std::string& key, const std::uint8_t* data, std::size_t n);
  FieldSink& Bytes(const std::string& key, const std::uint8_t* data, std::size_t n, const std::string& shown);
  FieldSink& Party(const std::string& key, std::uint8_t party, PartyOnLine how);
  // A party as the query replies give it: "value" and "name" side by side
  // in JSON, "2101 (1)" on the line.
  FieldSink& PartyValue(std::uint8_t party);
  // "state 0x87 hold" on the line; in JSON the code under `key` and its
  // name, when it has one, under "stateName".
  FieldSink& State(const std::string& key, std::uint8_t state);
  // A JSON array or object under `key`, filled by `items`.
  FieldSink& List(const std::string& key, const std::function<void(ListSink&)>& items);
  FieldSink& Object(const std::string& key, const std::function<void(FieldSink&)>& members);

 protected:
  FieldSink(std::string* line, nlohmann::ordered_json* object, const PbxPicture* picture)
      : line_(line), object_(object), picture_(picture) {}
  FieldSink& Put(const std::string& key, nlohmann::ordered_json value, const std::string& shown);

  std::string* line_;
  nlohmann::ordered_json* object_;
  const PbxPicture* picture_;

  friend class ListSink;
};

// The items of a JSON array, each with its words on the line.
class ListSink {
 public:
  ListSink& Say(const std::string& words);
  ListSink& Number(long value, const std::string& shown);
  ListSink& String(const std::string& value, const std::string& shown);
  ListSink& List(const std::function<void(ListSink&)>& items);

 private:
  ListSink(std::string* line, nlohmann::ordered_json* array, const PbxPicture* picture)
      : line_(line), array_(array), picture_(picture) {}
  ListSink& Put(nlohmann::ordered_json value, const std::string& shown);

  std::string* line_;
  nlohmann::ordered_json* array_;
  const PbxPicture* picture_;

  friend class FieldSink;
};

// One message being decoded: its JSON object starts with "type" and "msg",
// its line with the first words a decoder says.
class MessageSink : public FieldSink {
 public:
  MessageSink(std::uint8_t type, const char* msgName, const PbxPicture& picture);
  ~MessageSink();
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;

  std::string line() const { return text_; }
  std::string json() const;

 private:
  std::string text_;
  std::unique_ptr<nlohmann::ordered_json> root_;
};

// Bytes from the wire shown on a terminal: printable ASCII, '?' otherwise.
std::string Printable(const std::string& s);
std::string HexBytes(const std::uint8_t* data, std::size_t n, const char* separator = " ");

}  // namespace vorn::client
