#include "tests/shell/simulated_pbx.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vorn::test {

// Each part takes a reference to the one before it, so the members must stay declared in this
// order. The device callbacks hold this, so the object must stay in place while the device is
// used.
SimulatedPbx::SimulatedPbx(FakeSerialDevice& device, platform::EventLoop& loop, sim::SimConfig config,
                           sim::SimLinkTiming timing)
    : device_(device),
      loop_(loop),
      link_(*this, loop.TickCount(), timing),
      pbx_(link_),
      model_(pbx_, std::move(config), loop.TickCount()),
      control_(pbx_, &model_) {
  model_.SetHostTime(1100000000000LL, loop.TickCount());  // a fixed date: no machine clock here
  wire.Observe(loop);
  device.onWrite = [this](const std::uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) wire.Take(b[i]);
    link_.Feed(b, static_cast<std::size_t>(n), Now());
  };
  device.onRead = [this] {
    model_.Poll(Now());
    control_.Poll(Now());
    link_.Poll(Now());
  };
}

void SimulatedPbx::Write(const std::uint8_t* bytes, std::size_t n) { device_.Feed(Bytes(bytes, bytes + n)); }

std::string SimulatedPbx::Do(const std::string& command) { return control_.Execute(command, Now()); }

std::string SimulatedPbx::Play(const std::string& path) {
  link_.SetRecord(&record_);
  control_.SetFileReader([](const std::string& file, std::string& text, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return error = "cannot read " + file, false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  });
  return Do("play " + path);
}

std::vector<std::string> SimulatedPbx::ScenarioReplies() const {
  std::vector<std::string> out;
  for (const std::string& line : record_.lines)
    if (line.find(R"("ev":"scenario")") != std::string::npos) out.push_back(line);
  return out;
}

std::vector<WirePeer::Frame> SimulatedPbx::FramesStarting(const Bytes& prefix) const {
  std::vector<WirePeer::Frame> out;
  int lastSeq = -1;
  for (const auto& f : wire.frames) {
    // Only neighbouring frames are compared, so lastSeq must also follow frames that do not match
    // the prefix.
    const bool repeat = f.sequence == lastSeq;
    lastSeq = f.sequence;
    if (repeat || f.data.size() < prefix.size()) continue;
    if (std::equal(prefix.begin(), prefix.end(), f.data.begin())) out.push_back(f);
  }
  return out;
}

bool LogOnWithTheDefaultPassword(TestClient& client, std::uint16_t port, platform::SimEventLoop& loop) {
  if (!client.Connect(port)) return false;
  // The digit count comes before the digits.
  const std::uint8_t password[] = {3, '2', '3', '4'};
  Bytes logon(app_frame::kHeaderSize + sizeof password);
  // The buffer is cut to the length actually built.
  logon.resize(BuildAppFrame(logon.data(), 0x71, sizeof password, password));
  client.Send(logon);
  loop.RunFor(100);
  client.Poll();
  if (client.frames.empty() || client.frames.back().type != 18) return false;
  client.frames.clear();
  return true;
}

void SendAppCommand(TestClient& client, std::uint8_t code, const Bytes& payload) {
  Bytes frame(app_frame::kHeaderSize + payload.size());
  frame.resize(BuildAppFrame(frame.data(), code, static_cast<std::uint16_t>(payload.size()), payload.data()));
  client.Send(frame);
}

}  // namespace vorn::test
