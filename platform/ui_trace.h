#pragma once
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
  // A field: name and either a text (quoted) or a raw JSON value.
  struct Field {
    Field(const char* n, const std::string& text) : name(n), value(Quote(text)) {}
    Field(const char* n, const char* text) : name(n), value(Quote(text)) {}
    Field(const char* n, bool b) : name(n), value(b ? "true" : "false") {}
    Field(const char* n, int v) : name(n), value(std::to_string(v)) {}
    std::string name;
    std::string value;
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
