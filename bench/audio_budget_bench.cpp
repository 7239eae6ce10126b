// Cost of pushing decoded audio through the streaming resampler, per second of input:
// the windowed sinc evaluates 32 taps (a sine and a cosine each) per output sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "orvane/storage/audio_budget.hpp"

namespace {

using orvane::storage::audio_budget::StreamingResampler;

void BM_ResampleOneSecond(benchmark::State& state) {
  const auto input_rate = static_cast<std::uint32_t>(state.range(0));
  std::vector<float> input(input_rate);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  for (auto _ : state) {
    auto resampler = StreamingResampler::create(input_rate, 16'000, orvane::storage::audio_budget::decode_deadline(),
                                                orvane::storage::audio_budget::max_output_samples);
    for (float s : input) benchmark::DoNotOptimize(resampler->push(s));
    benchmark::DoNotOptimize(std::move(*resampler).finish());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_ResampleOneSecond)->Arg(16'000)->Arg(44'100)->Arg(48'000)->Arg(8'000)->Unit(benchmark::kMillisecond);

}  // namespace
