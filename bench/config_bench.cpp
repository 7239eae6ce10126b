// Cost of the configuration round trip every settings change pays: reading the
// document, writing the canonical text, and merging it into a hand-edited file.
#include <benchmark/benchmark.h>

#include "orvane/config/config.hpp"

namespace {

const std::string& canonical_text() {
  static const std::string text = *orvane::config::write_document(orvane::config::Config{});
  return text;
}

void BM_ParseDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvane::config::parse_document(canonical_text()));
}
BENCHMARK(BM_ParseDocument);

void BM_WriteDocument(benchmark::State& state) {
  orvane::config::Config config;
  for (auto _ : state) benchmark::DoNotOptimize(orvane::config::write_document(config));
}
BENCHMARK(BM_WriteDocument);

}  // namespace
