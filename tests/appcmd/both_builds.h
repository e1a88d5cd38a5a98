#pragma once
#include <string>
#include <vector>

#include "tests/appcmd/command_fixture.h"
#include "tests/support/on_both_builds.h"

namespace vorn::test {

// The case on a fresh server of each build.
template <typename Run>
OnBoth RunOnBoth(Run&& run) {
  return OnBothBuilds<CommandWorld>(run);
}

// A connection of `w`, logged on, its snapshot forgotten (the PBX tables
// count as loaded).
TestClient& Application(CommandWorld& w);

// PBX frames as text, "03 1E 01 0C, 01 FE"; "nothing" for none.
std::string FramesText(const std::vector<Bytes>& frames);
// The same, each frame with the time the PBX got it, to the nearest 50 ms
// after `start`: "03 1F 0C FD at 800 ms".
std::string TimedFrames(CommandWorld& w, platform::Tick start);
// What an application got, "20 [0A 00], 18 []"; "nothing" for none.
std::string MessagesText(const std::vector<Frame>& frames);

}  // namespace vorn::test
