#pragma once
#include <cstdint>
#include <string>

#include "tools/pbx_picture.h"

namespace vorn::client {

// One message from the server, readable: a line for people and a JSON
// object for scripts. Party codes are named from the picture; the picture
// itself learns the numbering and the configuration as they pass.
struct Decoded {
  std::string text;
  std::string json;
};

Decoded DecodeMessage(std::uint8_t type, const std::uint8_t* payload, std::size_t length, PbxPicture& picture);

// Builds one JSON object, key by key, in order.
class JsonObject {
 public:
  JsonObject& Add(const char* key, long value);
  JsonObject& Add(const char* key, int value) { return Add(key, static_cast<long>(value)); }
  JsonObject& Add(const char* key, const std::string& value);
  JsonObject& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
  JsonObject& AddBool(const char* key, bool value);
  // `json` is already a JSON value (an array, an object).
  JsonObject& AddRaw(const char* key, const std::string& json);
  std::string str() const { return body_ + "}"; }

 private:
  void Key(const char* key);
  std::string body_ = "{";
};

// A JSON string literal; bytes outside printable ASCII are escaped, as are
// UTF-8 sequences (kept as they are when valid).
std::string JsonString(const std::string& s);
// Bytes from the wire shown on a terminal: printable ASCII, '?' otherwise.
std::string Printable(const std::string& s);
std::string HexBytes(const std::uint8_t* data, std::size_t n, const char* separator = " ");

}  // namespace vorn::client
