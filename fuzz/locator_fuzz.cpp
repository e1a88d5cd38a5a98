// The UDP locator's parser, one datagram per read the input names: it counts
// requests and nothing it is fed can make it read past a datagram.
#include <cstdint>
#include <cstdlib>

#include "applink/locator_frame.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::FuzzInput in(data, size);
  vorn::LocatorParser parser;
  while (!in.empty()) {
    std::size_t n = 0;
    const std::uint8_t* datagram = in.Take(1 + in.Byte(), n);
    const int requests = parser.Feed(datagram, n);
    // At most one request for every four bytes of the datagram.
    if (requests < 0 || static_cast<std::size_t>(requests) * 4 > n + 3) std::abort();
  }
  return 0;
}
