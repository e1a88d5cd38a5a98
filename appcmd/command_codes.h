#pragma once
#include "codes/app_commands.h"

// The command codes an application sends (the type byte of its frames),
// grouped by their high nibble: the list of codes/ (cmd::), shared by the
// server's handlers and the client tool.
namespace vorn {
namespace cmd = code::cmd;
}  // namespace vorn
