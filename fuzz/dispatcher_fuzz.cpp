// What an application sends, through the real connection, frame receiver
// and command dispatcher of the core, before and after log-on. The first
// byte picks the connection's state; the rest is cut into reads with pauses
// of virtual time between them:
//   [mode] ([pause ms / 4] [read size / 4] [bytes])...
// mode bit 0: logged on; bit 1: the PBX tables loaded; bit 2: the older build.
#include <cstdint>

#include "fuzz/core_harness.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  vorn::fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  auto& h = vorn::fuzz::CoreHarness::Get(mode & 4 ? vorn::kVorn31 : vorn::kVorn53);
  h.BeginInput(mode & 1, mode & 2);
  while (!in.empty()) {
    const std::uint32_t pause = in.Byte() * 4u;
    std::size_t n = 0;
    const std::uint8_t* chunk = in.Take(1 + in.Byte() * 4u, n);
    h.SendFromApp(chunk, n);
    if (pause) h.Run(pause);
  }
  h.EndInput();
  return 0;
}
