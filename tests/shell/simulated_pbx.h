#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "applink/app_frame.h"
#include "platform/event_loop.h"
#include "platform/sim_event_loop.h"
#include "sim/sim_config.h"
#include "sim/sim_control.h"
#include "sim/sim_link.h"
#include "sim/sim_model.h"
#include "sim/sim_pbx.h"
#include "tests/applink/link_harness.h"
#include "tests/pbx/link_fixture.h"
#include "tests/support/fake_serial_device.h"

namespace vorn::test {

// The simulator's PBX behind a fake serial device: what the server writes is
// carried to it (and decoded into `wire`), what it sends comes back as the
// device's input. The PBX runs whenever the server reads, on the loop's clock.
class SimulatedPbx : public sim::ByteSink {
 public:
  SimulatedPbx(FakeSerialDevice& device, platform::EventLoop& loop, sim::SimConfig config = sim::DefaultSimConfig(),
               sim::SimLinkTiming timing = {});

  void Write(const std::uint8_t* bytes, std::size_t n) override;
  std::string Do(const std::string& command);
  // Plays a scenario file from disk; from then on the link's record is kept,
  // and ScenarioReplies() gives what each step answered.
  std::string Play(const std::string& path);
  std::vector<std::string> ScenarioReplies() const;
  sim::SimModel& model() { return model_; }
  const sim::SimLinkStats& stats() const { return link_.Stats(); }

  // Frames the server wrote whose data begin with `prefix`, once each
  // (a retransmission repeats its sequence number), with their times.
  std::vector<WirePeer::Frame> FramesStarting(const Bytes& prefix) const;

  // What the server wrote, decoded.
  WirePeer wire;

 private:
  struct Record : sim::TrafficRecord {
    void Write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
  };

  sim::Tick Now() const { return loop_.TickCount(); }

  FakeSerialDevice& device_;
  platform::EventLoop& loop_;
  sim::SimLink link_;
  sim::SimPbx pbx_;
  sim::SimModel model_;
  sim::SimControl control_;
  Record record_;
};

// Connects the client to the server's listener and logs on with the
// simulated PBX's default password (the last three digits of its code 1234);
// false when the snapshot did not come.
bool LogOnWithTheDefaultPassword(TestClient& client, std::uint16_t port, platform::SimEventLoop& loop);

// One command frame from the client.
void SendAppCommand(TestClient& client, std::uint8_t code, const Bytes& payload = {});

}  // namespace vorn::test
