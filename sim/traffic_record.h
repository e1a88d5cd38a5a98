#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vorn::sim {

// Milliseconds, 32 bits, compared by unsigned difference. The simulator never
// reads a clock itself: whoever drives it passes the time in.
using Tick = std::uint32_t;

// Where the simulator's traffic record goes: one JSON object per call, without
// the line end. The program writes them to a file; tests keep them.
class TrafficRecord {
 public:
  virtual ~TrafficRecord() = default;
  virtual void Write(std::string_view line) = 0;
};

// Builds one flat JSON object, keys in the order added. Record entries
// start with the time, the direction ("rx", "tx", "ctl", "pbx") and the
// event name. Texts that are not valid UTF-8 (a scenario or a control line
// may carry any bytes) keep their valid parts; the rest become U+FFFD, so a
// line is always valid JSON.
class JsonLine {
 public:
  JsonLine();
  JsonLine(Tick t, const char* dir, const char* ev);
  ~JsonLine();
  JsonLine(const JsonLine& other);
  JsonLine& operator=(const JsonLine& other);

  JsonLine& Num(const char* key, long long value);
  JsonLine& Bool(const char* key, bool value);
  JsonLine& Str(const char* key, std::string_view value);
  JsonLine& Hex(const char* key, const std::uint8_t* bytes, std::size_t n);
  // A value that is already JSON (an array, an object); null when it is not.
  JsonLine& Raw(const char* key, std::string_view json);

  std::string Text() const;

 private:
  std::unique_ptr<nlohmann::ordered_json> object_;
};

// Lower-case hex, two digits a byte, no separators.
std::string ToHex(const std::uint8_t* bytes, std::size_t n);

// Hex digits in pairs, spaces allowed between the pairs. False on anything
// else, on an odd digit count and when more than `capacity` bytes result.
bool ParseHex(std::string_view text, std::uint8_t* out, std::size_t capacity, std::size_t& n);

}  // namespace vorn::sim
