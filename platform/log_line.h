#pragma once
#include <string_view>

namespace vorn::platform {

// One line for whoever runs the server (standard error for now), for the
// few events the operator cannot see on screen. The one place to route them
// elsewhere later.
void LogLine(std::string_view text);

}  // namespace vorn::platform
