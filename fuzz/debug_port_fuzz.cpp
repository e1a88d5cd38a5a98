// The debug port's parser on its own, fed the input in reads of the sizes it
// names: it must never read past a body, and every pair it hands on comes
// from a whole type-1 body.
#include <cstdint>
#include <cstdlib>

#include "applink/debug_frame.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Pairs : vorn::DebugFrameParser::Handler {
  void OnInjectPair(std::uint16_t a, std::uint16_t b) override { sum += a ^ b; }
  unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::FuzzInput in(data, size);
  vorn::DebugFrameParser parser;
  Pairs pairs;
  while (!in.empty()) {
    std::size_t n = 0;
    const std::uint8_t* chunk = in.Take(1 + in.Byte() * 4u, n);
    parser.Feed(chunk, n, pairs);
    // A client that leaves mid-frame: the next one starts afresh.
    if (n % 7 == 0) parser.Reset();
  }
  return 0;
}
