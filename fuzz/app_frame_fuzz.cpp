// The application frame receiver on its own: the input is cut into reads of
// the sizes it names, and every frame the receiver yields must lie inside
// its limits and keep what the bytes said.
#include <cstdint>
#include <cstdlib>

#include "applink/app_frame.h"
#include "fuzz/fuzz_input.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Run(vorn::FrameReceiver::Accept accept, const std::uint8_t* data, std::size_t size) {
  using vorn::FrameReceiver;
  vorn::fuzz::FuzzInput in(data, size);
  FrameReceiver rx(accept);
  const std::uint32_t limit = accept == FrameReceiver::Accept::kMessages ? vorn::app_frame::kMaxSentPayload + 1
                                                                         : vorn::app_frame::kMaxReceivedLength;
  while (!in.empty()) {
    std::size_t n = 0;
    const std::uint8_t* chunk = in.Take(1 + in.Byte() * 8u, n);
    while (n > 0) {
      const std::size_t used = rx.Feed(chunk, n);
      Check(used > 0 && used <= n);
      chunk += used;
      n -= used;
      Check(rx.rxIndex() <= limit);
      if (!rx.frameComplete()) continue;
      Check(rx.rxLength() >= 1 && rx.rxLength() <= limit);
      Check(rx.payloadLength() == rx.rxLength() - 1);
      if (accept != FrameReceiver::Accept::kMessages)
        Check(vorn::IsValidCommandCode(rx.code(), accept == FrameReceiver::Accept::kCommandsOlderBuild));
      // The payload must be readable to its last byte.
      volatile std::uint8_t sink = 0;
      for (std::uint16_t i = 0; i < rx.payloadLength(); ++i) sink = sink ^ rx.payload()[i];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto accept = static_cast<vorn::FrameReceiver::Accept>(data[0] % 3);
  Run(accept, data + 1, size - 1);
  return 0;
}
