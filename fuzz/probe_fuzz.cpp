// The installer's serial probe parser, byte by byte as the line gives them:
// a frame is only ever taken whole, and no length (0 among them) can make
// its count of remaining bytes run backwards past zero.
#include <cstdint>
#include <cstdlib>

#include "install/probe_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::install::ProbeParser parser;
  for (std::size_t i = 0; i < size; ++i) {
    parser.Feed(data[i]);
    if (parser.frame() && !parser.frameStart()) std::abort();
    if (parser.frame()) parser.Reset();
  }
  return 0;
}
