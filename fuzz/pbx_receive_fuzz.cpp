// Bytes from the PBX through the whole receive side of a PBX link: a fake
// serial device that the 10 ms poll reads, the frame parser behind it, the
// acknowledgements and the link supervision, all on virtual time. The input
// is what the line carries, with pauses between the pieces:
//   [mode] ([pause ms / 4] [piece size] [bytes])...
// mode bit 0: the older build.
// Nothing here names the parser, so the target keeps working whatever parses.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "pbx/pbx_link.h"
#include "platform/sim_event_loop.h"
#include "tests/pbx/link_fixture.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"

namespace {

struct World {
  vorn::test::TempDir dir;
  vorn::test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  vorn::Settings settings{"vorn53.ini"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  static World* world = new World();
  using namespace vorn;
  // A fresh link and loop for every input: nothing carries over.
  platform::SimEventLoop loop;
  test::FakeScreen screen;
  test::RecordingEvents events;
  test::FixedClock clock;
  auto device = std::make_unique<test::FakeSerialDevice>();
  test::FakeSerialDevice& dev = *device;
  test::WirePeer peer;
  peer.Attach(dev, loop);
  peer.answer = [](const test::WirePeer::Frame&) { return test::Bytes{0xFF}; };
  PbxLink link(loop, world->settings, screen, events, clock, std::move(device), data[0] & 1 ? kVorn31 : kVorn53);
  link.SetGuardBytes();
  link.ResetMirror();
  link.InitializeTables();
  link.SetStartValues();
  if (link.OpenSerialPort() != 1) std::abort();
  // The supervision as the server runs it (the fake port, without a
  // descriptor, is read by the 10 ms read poll).
  link.rx.StartSupervision();

  fuzz::FuzzInput in(data + 1, size - 1);
  while (!in.empty()) {
    const std::uint32_t pause = in.Byte() * 4u;
    std::size_t n = 0;
    const std::uint8_t* piece = in.Take(in.Byte(), n);
    dev.Feed(test::Bytes(piece, piece + n));
    loop.RunFor(pause + 10);
  }
  loop.RunFor(50);
  if (screen.exitCode != -1) std::abort();  // a guard byte was overwritten
  link.StopTimers();
  return 0;
}
