#pragma once
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

namespace vorn::platform {

// A record of every visible change, one JSON object per line, for tests that
// drive the real programs. Only active when VORN_UI_TRACE names a file; the
// programs write nothing otherwise.
class UiTrace {
 public:
  // A field: name and either a text (quoted) or a number or a flag. It only
  // points at what it is given (which lives as long as the Event call), so
  // with the trace off no text is built: a lamp that follows the traffic
  // costs nothing then.
  class Field {
   public:
    Field(const char* n, const std::string& text) : name_(n), kind_(kString), string_(&text) {}
    Field(const char* n, const char* text) : name_(n), kind_(kChars), chars_(text) {}
    Field(const char* n, bool b) : name_(n), kind_(kBool), number_(b ? 1 : 0) {}
    Field(const char* n, int v) : name_(n), kind_(kInt), number_(v) {}
    // `"name":value` on the end of line.
    void AppendTo(std::string& line) const;

   private:
    enum Kind : std::uint8_t { kString, kChars, kBool, kInt };
    const char* name_;
    Kind kind_;
    const std::string* string_ = nullptr;
    const char* chars_ = nullptr;
    int number_ = 0;
  };

  UiTrace();  // from VORN_UI_TRACE
  explicit UiTrace(const std::string& path);
  ~UiTrace();
  UiTrace(const UiTrace&) = delete;
  UiTrace& operator=(const UiTrace&) = delete;

  bool active() const { return fd_ >= 0; }
  void Event(const char* ev, std::initializer_list<Field> fields = {});

  static std::string Quote(const std::string& text);

 private:
  std::mutex mu_;
  int fd_ = -1;
};

}  // namespace vorn::platform
