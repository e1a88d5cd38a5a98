#include "sim/traffic_record.h"

#include <cstdio>

namespace vorn::sim {

JsonLine::JsonLine(Tick t, const char* dir, const char* ev) : text_("{") {
  Num("t", t);
  Str("dir", dir);
  Str("ev", ev);
}

void JsonLine::Key(const char* key) {
  if (text_.size() > 1) text_ += ',';
  text_ += '"';
  text_ += key;
  text_ += "\":";
}

JsonLine& JsonLine::Num(const char* key, long long value) {
  Key(key);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lld", value);
  text_ += buf;
  return *this;
}

JsonLine& JsonLine::Bool(const char* key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Str(const char* key, std::string_view value) {
  Key(key);
  text_ += '"';
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      text_ += buf;
    } else {
      text_ += ch;  // bytes above 0x7F pass through; the record is for tests, not for display
    }
  }
  text_ += '"';
  return *this;
}

JsonLine& JsonLine::Hex(const char* key, const std::uint8_t* bytes, std::size_t n) {
  Key(key);
  text_ += '"';
  text_ += ToHex(bytes, n);
  text_ += '"';
  return *this;
}

JsonLine& JsonLine::Raw(const char* key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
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
