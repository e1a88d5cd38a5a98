#pragma once
#include "pbx/build_profile.h"

namespace vorn {

// The whole server process for one build: single-instance check, the main
// window and its start-up, the message loop, the orderly shutdown.
int RunServer(const BuildProfile& profile, int argc, char** argv);

}  // namespace vorn
