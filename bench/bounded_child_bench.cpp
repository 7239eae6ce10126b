// Bounded child runs: what one short run costs on top of fork and exec (the supervisor
// looks every 25 ms at most), captured stdout throughput through the 64 KiB pump, and
// verifying a worker snapshot before a start.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "orvane/storage/bounded_child.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::storage::bounded_child::BoundedCommand;
using orvane::storage::bounded_child::StdoutPolicy;

void BM_RunTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto r = BoundedCommand("/bin/true").run(nullptr, StdoutPolicy::Capture{64}, {64, 10s}, false);
    if (!r || r->status != 0) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMillisecond);

void BM_CaptureStdout(benchmark::State& state) {
  const auto bytes = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    BoundedCommand head("/usr/bin/head");
    head.arg("-c").arg(std::to_string(bytes)).arg("/dev/zero");
    auto r = std::move(head).run(nullptr, StdoutPolicy::Capture{bytes}, {64, 60s}, false);
    if (!r || r->stdout_bytes.size() != bytes) state.SkipWithError("capture failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CaptureStdout)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_VerifySnapshot(benchmark::State& state) {
  auto snapshot = orvane::storage::bounded_child::bind_worker_executable(std::filesystem::canonical("/proc/self/exe"));
  if (!snapshot) {
    state.SkipWithError("bind failed");
    return;
  }
  for (auto _ : state)
    if (!snapshot->verify()) state.SkipWithError("verify failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snapshot->length()));
}
BENCHMARK(BM_VerifySnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
