/*
 * Builds a JSON object key by key, keeping the keys in the order they were added, and writes it as
 * one line of text. Adding a key that is already there replaces its value in place.
 */
#include "tools/json_writer.h"

#include <nlohmann/json.hpp>

namespace vorn::client {

JsonObject::JsonObject() : object_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}
JsonObject::~JsonObject() = default;
JsonObject::JsonObject(const JsonObject& other) : object_(std::make_unique<nlohmann::ordered_json>(*other.object_)) {}
JsonObject& JsonObject::operator=(const JsonObject& other) {
  *object_ = *other.object_;
  return *this;
}

JsonObject JsonObject::FromText(const std::string& json) {
  JsonObject out;
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(json, nullptr, false);
  // Broken text, or JSON that is not an object, gives an empty object and no error.
  if (value.is_object()) *out.object_ = std::move(value);
  return out;
}

JsonObject& JsonObject::AddFirst(const char* key, const std::string& value) {
  // ordered_json puts new keys at the end, so the object is rebuilt behind the new key. An older
  // value under the same key is dropped.
  nlohmann::ordered_json front = nlohmann::ordered_json::object();
  front[key] = value;
  for (auto& [k, v] : object_->items())
    if (k != key) front[k] = std::move(v);
  *object_ = std::move(front);
  return *this;
}

JsonObject& JsonObject::Add(const char* key, long value) {
  (*object_)[key] = value;
  return *this;
}

JsonObject& JsonObject::Add(const char* key, const std::string& value) {
  (*object_)[key] = value;
  return *this;
}

JsonObject& JsonObject::AddBool(const char* key, bool value) {
  (*object_)[key] = value;
  return *this;
}

JsonObject& JsonObject::AddRaw(const char* key, const std::string& json) {
  // Text that does not parse is stored as null, so the key is there either way.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(json, nullptr, false);
  (*object_)[key] = value.is_discarded() ? nlohmann::ordered_json() : std::move(value);
  return *this;
}

std::string JsonObject::str() const { return JsonText(*object_); }

std::string JsonText(const nlohmann::ordered_json& value) {
  // Bytes that are not valid UTF-8 are replaced; by default dump() would throw on them.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vorn::client
