// Whole PBX messages, as the receive path hands them on, into the message
// interpreter and the event stream of the core, with one application logged
// on and subscribed to everything, so the events it is sent are built too:
//   [mode] ([length u16] [message] [pause ms / 4])...
// mode bit 1: the PBX tables loaded; bit 2: the older build. Each message lies in a buffer of its
// own length, so a read past its end is caught.
#include <cstdint>
#include <vector>

#include "fuzz/core_harness.h"
#include "fuzz/fuzz_input.h"
#include "pbx/frame_lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  vorn::fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  auto& h = vorn::fuzz::CoreHarness::Get(mode & 4 ? vorn::kVorn31 : vorn::kVorn53);
  h.BeginInput(true, mode & 2);
  while (!in.empty()) {
    // The receive path passes on lengths 1..1505 only.
    const std::size_t want = 1 + in.U16() % vorn::FrameLexer::kMaxLength;
    std::size_t n = 0;
    const std::uint8_t* msg = in.Take(want, n);
    if (n == 0) break;
    const std::vector<std::uint8_t> own(msg, msg + n);
    h.core().pbx().interpreter.DispatchPbxMessage(own.data(), static_cast<std::uint16_t>(n));
    h.Run(in.Byte() * 4u);
  }
  h.EndInput();
  return 0;
}
