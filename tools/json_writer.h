#pragma once
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vorn::client {

// Builds one JSON object, key by key, in order. Texts that are not valid
// UTF-8 (bytes from the wire) keep their valid parts and the rest become
// U+FFFD, so the object is always valid JSON.
class JsonObject {
 public:
  JsonObject();
  ~JsonObject();
  // An object read back from its text; anything but a JSON object gives an
  // empty one.
  static JsonObject FromText(const std::string& json);
  JsonObject(const JsonObject& other);
  JsonObject& operator=(const JsonObject& other);

  JsonObject& Add(const char* key, long value);
  JsonObject& Add(const char* key, int value) { return Add(key, static_cast<long>(value)); }
  JsonObject& Add(const char* key, const std::string& value);
  JsonObject& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
  JsonObject& AddBool(const char* key, bool value);
  // `json` is already a JSON value (an array, an object); null when it is not.
  JsonObject& AddRaw(const char* key, const std::string& json);
  // `key` := `value` ahead of every other key.
  JsonObject& AddFirst(const char* key, const std::string& value);
  std::string str() const;

 private:
  std::unique_ptr<nlohmann::ordered_json> object_;
};

// A JSON value as text, made as JsonObject makes its own.
std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace vorn::client
