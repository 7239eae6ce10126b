// Cost of Whisper's encoder on one 30-second window, the fixed price of every
// window transcribed, at 1, 4 and 8 threads. The model is the one named by
// PELLUM_BENCH_WHISPER_MODEL, or a random-weight tiny model generated once
// beside this program (the cost depends on the shape, not on the weights).
#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "whisper_test_model.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int window_seconds = 30;

void quiet(ggml_log_level, const char*, void*) {}

// The cached model is rebuilt when the generator changes, so it never goes stale.
fs::path model_path() {
  if (const char* path = std::getenv("PELLUM_BENCH_WHISPER_MODEL")) return path;
  const fs::path model = fs::read_symlink("/proc/self/exe").parent_path() / "models" / "ggml-tiny-random-1.bin";
  std::error_code ec;
  const auto generator_time = fs::last_write_time(PELLUM_MAKE_WHISPER_MODEL, ec);
  if (fs::exists(model, ec) && fs::last_write_time(model, ec) >= generator_time) return model;
  fs::create_directories(model.parent_path());
  if (auto made = orvane::test_support::make_whisper_test_model(model, {.preset = "tiny", .seed = 1}); !made) {
    std::fprintf(stderr, "whisper_encoder_bench: %s\n", made.error().c_str());
    std::exit(1);
  }
  return model;
}

whisper_context* context() {
  static whisper_context* ctx = [] {
    whisper_log_set(quiet, nullptr);
    const fs::path path = model_path();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* loaded = whisper_init_from_file_with_params(path.c_str(), params);
    if (loaded == nullptr) {
      std::fprintf(stderr, "whisper_encoder_bench: cannot load %s\n", path.c_str());
      std::exit(1);
    }
    return loaded;
  }();
  return ctx;
}

// A tone over low noise: the encoder's cost does not depend on what it hears.
const std::vector<float>& window_audio() {
  static const std::vector<float> audio = [] {
    std::vector<float> samples(window_seconds * WHISPER_SAMPLE_RATE);
    unsigned noise = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / WHISPER_SAMPLE_RATE)) +
                   0.01f * (static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) - 0.5f);
    }
    return samples;
  }();
  return audio;
}

// The results say which whisper.cpp build ran them (BLAS, instruction sets).
const bool system_info_shown = [] {
  benchmark::AddCustomContext("whisper", whisper_print_system_info());
  return true;
}();

void BM_WhisperPcmToMel(benchmark::State& state) {
  whisper_context* ctx = context();
  const auto& audio = window_audio();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (whisper_pcm_to_mel(ctx, audio.data(), static_cast<int>(audio.size()), threads) != 0) {
      state.SkipWithError("whisper_pcm_to_mel failed");
      break;
    }
  }
}
BENCHMARK(BM_WhisperPcmToMel)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhisperEncode(benchmark::State& state) {
  whisper_context* ctx = context();
  const auto& audio = window_audio();
  const int threads = static_cast<int>(state.range(0));
  // One untimed pass first: the first run on a thread count touches fresh pages.
  if (whisper_pcm_to_mel(ctx, audio.data(), static_cast<int>(audio.size()), threads) != 0 ||
      whisper_encode(ctx, 0, threads) != 0) {
    state.SkipWithError("whisper_pcm_to_mel or whisper_encode failed");
    return;
  }
  for (auto _ : state) {
    if (whisper_encode(ctx, 0, threads) != 0) {
      state.SkipWithError("whisper_encode failed");
      break;
    }
  }
  state.SetLabel(whisper_model_type_readable(ctx));
}
BENCHMARK(BM_WhisperEncode)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
