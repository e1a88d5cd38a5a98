#pragma once
#include <string_view>

namespace vorn {

// Writes one line of the server's account of itself. For now that is
// standard error, where a service manager or a terminal sees it; every line
// the core writes goes through here, so a log has one place to take them.
void WriteLogLine(std::string_view line);

}  // namespace vorn
