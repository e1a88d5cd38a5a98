#pragma once
#include <string>
#include <vector>

#include "platform/log.h"

namespace vorn::test {

// The log's lines, caught instead of going to standard error while it lives.
class LogCapture {
 public:
  LogCapture() {
    platform::SetLogSink([this](platform::LogPriority, const std::string& text) { lines.push_back(text); });
  }
  ~LogCapture() { platform::SetLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines that hold `part`.
  std::vector<std::string> With(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  std::vector<std::string> lines;
};

}  // namespace vorn::test
