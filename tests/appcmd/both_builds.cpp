/*
 * Brings a command world to a logged-on application and turns what the PBX and the applications
 * received into text, which the two builds' results are compared by.
 */
#include "tests/appcmd/both_builds.h"

namespace vorn::test {

TestClient& Application(CommandWorld& w) {
  w.TablesLoaded();
  TestClient& c = w.Connect();
  w.LogOn(c);
  // Last, so that frames sent during the log-on do not count as a command's.
  w.ForgetPbx();
  return c;
}

std::string FramesText(const std::vector<Bytes>& frames) {
  if (frames.empty()) return "nothing";
  std::string out;
  for (const Bytes& f : frames) out += (out.empty() ? "" : ", ") + Hex(f);
  return out;
}

std::string TimedFrames(CommandWorld& w, platform::Tick start) {
  const std::vector<Bytes> frames = w.PbxFrames();
  const std::vector<platform::Tick> times = w.PbxFrameTimes();
  if (frames.empty()) return "nothing";
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Rounds to the nearest 50: 812 ms gives 837 / 50 = 16, so 800, and 780 ms gives 805 / 50 =
    // 16, also 800.
    const std::uint32_t ms = (platform::TicksSince(times[i], start) + 25) / 50 * 50;
    out += (out.empty() ? "" : ", ") + Hex(frames[i]) + " at " + std::to_string(ms) + " ms";
  }
  return out;
}

std::string MessagesText(const std::vector<Frame>& frames) {
  if (frames.empty()) return "nothing";
  std::string out;
  for (const Frame& f : frames) out += (out.empty() ? "" : ", ") + std::to_string(f.type) + " [" + Hex(f.payload) + "]";
  return out;
}

}  // namespace vorn::test
