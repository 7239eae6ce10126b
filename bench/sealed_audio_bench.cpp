// Throughput of sealed private audio: encrypting a generation through the writer and
// decrypting it through a reader, in 32 KiB chunks on an anonymous file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "orvane/storage/sealed_audio.hpp"

namespace {

using orvane::storage::sealed_audio::SealedAudio;

constexpr std::size_t generation_bytes = 16u << 20;  // about nine minutes of 16 kHz float audio

SealedAudio make_store() { return *SealedAudio::create_in(std::filesystem::temp_directory_path()); }

void write_generation(SealedAudio& store, const std::vector<std::byte>& data) {
  {
    auto writer = store.writer();
    for (std::size_t at = 0; at < data.size(); at += 4096)
      benchmark::DoNotOptimize(writer->write({data.data() + at, 4096}));
  }
  benchmark::DoNotOptimize(store.seal());
}

void BM_SealedWrite(benchmark::State& state) {
  SealedAudio store = make_store();
  std::vector<std::byte> data(generation_bytes, std::byte{0x5a});
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.begin_generation());
    write_generation(store, data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_SealedWrite)->Unit(benchmark::kMillisecond);

void BM_SealedRead(benchmark::State& state) {
  SealedAudio store = make_store();
  std::vector<std::byte> data(generation_bytes, std::byte{0x5a});
  write_generation(store, data);
  std::vector<std::byte> buf(4096);
  for (auto _ : state) {
    auto reader = store.reader();
    while (*reader->read(buf) > 0) benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_SealedRead)->Unit(benchmark::kMillisecond);

}  // namespace
