// Server CPU of the application side's hot paths: one line record broadcast
// to a full table of logged-on applications over loopback, and the frame
// receiver's throughput.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <sys/socket.h>

#include "appcmd/app_events.h"
#include "tests/applink/link_harness.h"

namespace vorn::test {
namespace {

double UserMicros() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec) * 1e6 + static_cast<double>(u.ru_utime.tv_usec);
}

void BM_BroadcastLineRecordTo96(benchmark::State& state) {
  LinkHarness h;
  for (int i = 0; i < AppLink::kMaxConnections; ++i) h.Connect();
  if (h.link.connectionCount() != AppLink::kMaxConnections) {
    state.SkipWithError("could not connect 96 applications");
    return;
  }
  for (int i = 0; i < h.link.connectionCount(); ++i) h.link.connection(i).SetLoggedIn();
  AppEvents events(h.loop, h.link);
  std::uint8_t record[30] = {5, 0x81, 12, 0xBB, 3, 255, 4, '2', '0', '1', '5', 0};
  // The applications read what they get between broadcasts (not timed).
  // User time shows what the server's own code costs; the rest of the CPU
  // time is the kernel's loopback TCP path, one send per connection.
  double userMicros = 0;
  for (auto _ : state) {
    const double before = UserMicros();
    events.BroadcastAppMessage(12, sizeof record, record);
    userMicros += UserMicros() - before;
    state.PauseTiming();
    for (auto& c : h.clients) {
      c.Poll();
      c.frames.clear();
    }
    state.ResumeTiming();
  }
  for (auto& c : h.clients) c.Poll();
  state.counters["connections"] = h.link.connectionCount();
  state.counters["user_us"] = benchmark::Counter(userMicros, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * AppLink::kMaxConnections);
}
BENCHMARK(BM_BroadcastLineRecordTo96)->Unit(benchmark::kMicrosecond);

// The floor: the same 96 sends straight to the sockets, none of our code.
void BM_BaselineRawSendTo96(benchmark::State& state) {
  LinkHarness h;
  for (int i = 0; i < AppLink::kMaxConnections; ++i) h.Connect();
  std::uint8_t frame[34] = {0x55};
  for (auto _ : state) {
    for (int i = 0; i < h.link.connectionCount(); ++i)
      ::send(h.link.connection(i).Handle(), frame, sizeof frame, MSG_NOSIGNAL);
    state.PauseTiming();
    for (auto& c : h.clients) {
      c.Poll();
      c.frames.clear();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BaselineRawSendTo96)->Unit(benchmark::kMicrosecond);

void BM_FrameReceiverThroughput(benchmark::State& state) {
  const std::size_t payload = static_cast<std::size_t>(state.range(0));
  Bytes stream;
  while (stream.size() < (1u << 20)) {
    const std::size_t at = stream.size();
    stream.resize(at + app_frame::kHeaderSize + payload, 0x11);
    const Bytes p(payload, 0x22);
    BuildAppFrame(stream.data() + at, 0x25, static_cast<std::uint16_t>(payload), p.data());
  }
  FrameReceiver rx;
  std::size_t frames = 0;
  for (auto _ : state) {
    // In reads of 2000 bytes, as the connection reads them.
    for (std::size_t off = 0; off < stream.size(); off += 2000) {
      const std::size_t len = std::min<std::size_t>(2000, stream.size() - off);
      std::size_t used = 0;
      while (used < len) {
        used += rx.Feed(stream.data() + off + used, len - used);
        if (rx.frameComplete()) ++frames;
      }
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameReceiverThroughput)->Arg(1)->Arg(30)->Arg(1999);

}  // namespace
}  // namespace vorn::test

BENCHMARK_MAIN();
