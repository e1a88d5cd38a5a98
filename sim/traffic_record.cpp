/*
 * Keeps one ordered JSON object per line, fills it key by key and turns it into text, and converts
 * bytes to and from hex. The setters return the builder, so calls chain, and setting a key again
 * replaces its value. Text only reads the object, so more keys can follow.
 */
#include "sim/traffic_record.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace vorn::sim {

JsonLine::JsonLine() : object_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}

JsonLine::JsonLine(Tick t, const char* dir, const char* ev) : JsonLine() {
  Num("t", t);
  Str("dir", dir);
  Str("ev", ev);
}

JsonLine::~JsonLine() = default;
// Copies the object and not the pointer, so that the two lines can be filled further
// independently.
JsonLine::JsonLine(const JsonLine& other) : object_(std::make_unique<nlohmann::ordered_json>(*other.object_)) {}
JsonLine& JsonLine::operator=(const JsonLine& other) {
  *object_ = *other.object_;
  return *this;
}

JsonLine& JsonLine::Num(const char* key, long long value) {
  (*object_)[key] = value;
  return *this;
}

JsonLine& JsonLine::Bool(const char* key, bool value) {
  (*object_)[key] = value;
  return *this;
}

JsonLine& JsonLine::Str(const char* key, std::string_view value) {
  (*object_)[key] = std::string(value);
  return *this;
}

JsonLine& JsonLine::Hex(const char* key, const std::uint8_t* bytes, std::size_t n) {
  (*object_)[key] = ToHex(bytes, n);
  return *this;
}

JsonLine& JsonLine::Raw(const char* key, std::string_view json) {
  // With exceptions off, text that does not parse comes back as a discarded value; the next line
  // stores null in its place.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(json, nullptr, false);
  (*object_)[key] = value.is_discarded() ? nlohmann::ordered_json() : std::move(value);
  return *this;
}

std::string JsonLine::Text() const {
  // The indent of -1 keeps the object on one line; without the replace handler, dump would throw
  // on invalid UTF-8.
  return object_->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ToHex(const std::uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 0x0F];
  }
  return s;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseHex(std::string_view text, std::uint8_t* out, std::size_t capacity, std::size_t& n) {
  n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    // A digit without a partner ends the parse: "12 3" returns false with n at 1 and the byte 0x12
    // already in `out`.
    if (i + 1 >= text.size()) return false;
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0 || n >= capacity) return false;
    out[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace vorn::sim
