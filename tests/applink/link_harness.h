#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applink/app_frame.h"
#include "applink/app_link.h"
#include "applink/command_sink.h"
#include "applink/pbx_port.h"
#include "pbx/build_profile.h"
#include "pbx/settings.h"
#include "platform/sim_event_loop.h"
#include "tests/support/fake_screen.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

using Bytes = std::vector<std::uint8_t>;

// Hex text of bytes, "1E 00 0C", for readable expectations.
std::string Hex(const Bytes& bytes);

// The PBX link as the application link sees it: records what it is asked.
class FakePbxPort : public PbxPort {
 public:
  void SetInitMode(std::uint8_t mode) override;
  std::uint8_t initMode() const override { return mode; }
  bool mode4Requested() const override { return mode4; }
  void ClearMode4Requested() override { mode4 = false; }
  platform::Tick initModeTime() const override { return modeTime; }
  void SetInitModeTime(platform::Tick time) override { modeTime = time; }

  platform::EventLoop* loop = nullptr;  // for the time stamp of SetInitMode
  AppLink* link = nullptr;              // told of every mode applied
  std::vector<std::string> calls;       // "mode 3"
  std::uint8_t mode = 0;
  bool mode4 = false;
  platform::Tick modeTime = 0;
};

// A frame an application received.
struct Frame {
  std::uint8_t type;
  Bytes payload;
  bool operator==(const Frame&) const = default;
};

// An application on a plain non-blocking socket, read by the test itself.
class TestClient {
 public:
  TestClient() = default;
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Connects to 127.0.0.1:port from `localAddress`:`localPort` (0 = any).
  // `receiveBuffer` > 0 shrinks the socket's receive buffer first.
  bool Connect(std::uint16_t port, const std::string& localAddress = "127.0.0.1", std::uint16_t localPort = 0,
               int receiveBuffer = 0);
  std::uint16_t localPort() const;
  std::string localAddress() const;
  void Send(const Bytes& bytes);
  // Reads whatever has arrived; frames go to `frames`, the raw count to
  // `bytesRead`. Returns true when the server has closed the stream.
  bool Poll();
  // Whether the server has closed the stream (reads first).
  bool Closed() { return Poll(); }
  void Close();
  // Closes with a reset instead of an orderly close.
  void Reset();
  bool midFrame() const { return rx_.rxState() != FrameReceiver::kHunting; }

  int fd = -1;
  std::vector<Frame> frames;
  std::size_t bytesRead = 0;
  bool eof = false;

 private:
  FrameReceiver rx_{FrameReceiver::Accept::kMessages};
};

// Collects the commands the link dispatches; a hook may act inside. Codes in
// `waitingCodes` start a wait (the test ends it with CommandFinished).
class FakeSink : public CommandSink {
 public:
  struct Command {
    AppConnection* connection;
    std::uint8_t code;
    Bytes payload;
  };
  CommandResult Dispatch(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                         std::uint16_t length) override;
  void Held(AppConnection& connection, std::uint8_t code) override { held.push_back(code); }
  std::vector<Command> commands;
  std::vector<std::uint8_t> held;
  std::vector<std::uint8_t> waitingCodes;
  std::function<void(AppConnection&, std::uint8_t)> hook;
};

// Hears the removals: the connectionId of each, and the table size then.
class RecordingObserver : public RemovalObserver {
 public:
  void ConnectionRemoved(const AppConnection& removed) override;
  AppLink* link = nullptr;
  std::vector<std::uint32_t> removed;
  std::vector<int> countAtRemoval;
};

// One application link on the simulated loop with its settings in a
// temporary Windows folder, listening on an ephemeral port.
class LinkHarness {
 public:
  explicit LinkHarness(const BuildProfile& profile = kVorn53);

  void SetStoredPort(int port);
  // Connects a client and pumps until the link has taken it (or not).
  TestClient& Connect(const std::string& localAddress = "127.0.0.1", std::uint16_t localPort = 0,
                      int receiveBuffer = 0);
  void Pump() { loop.RunPending(); }
  // Index of the client's connection in the table, or -1.
  int SlotOf(const TestClient& client);
  AppConnection& ConnOf(const TestClient& client) { return link.connection(SlotOf(client)); }

  TempDir dir;
  ScopedEnv windir{"VORN_WINDIR", dir.path()};
  Settings settings{"vorn53.ini"};
  platform::SimEventLoop loop;
  FakeScreen screen;
  FakePbxPort pbx;
  FakeSink sink;
  RecordingObserver observer;
  AppLink link;
  std::deque<TestClient> clients;
};

}  // namespace vorn::test
