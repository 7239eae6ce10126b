// The ONNX diarization run against ONNX Runtime alone. A recording of two espeak-ng
// voices (one low-passed, one high-passed) with pauses goes through
// `speakers::diarize::legacy::run` in both pipelines, on generated graphs with the real models'
// names and shapes and roughly their cost. The reference replays, on sessions with
// the same settings and run options, exactly the tensors the run handed to the
// runtime. Reports the real-time factor, the runtime's own time and their ratio.
//
// Usage: diarization_bench [--minutes N]   (default 60)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/speakers/diarize_models.hpp"

#include "legacy_run.hpp"
#include "onnx_session.hpp"
#include "run_watchdog.hpp"

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

struct Recorded {
  std::string input;
  std::vector<std::int64_t> shape;
  std::vector<float> data;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    fmt::print(stderr, "diarization_bench: failed: {}\n", command);
    std::exit(1);
  }
}

fs::path make_recording(const fs::path& dir, int minutes) {
  const auto voice = [&](const std::string& name, const std::string& text, const std::string& filter) {
    const fs::path raw = dir / (name + "-raw.wav");
    const fs::path out = dir / (name + ".wav");
    run_or_die(fmt::format("espeak-ng -w '{}' '{}'", raw.string(), text));
    run_or_die(fmt::format("sox '{}' -r 16000 -c 1 -b 16 '{}' {} norm -3 pad 0 1.2", raw.string(), out.string(), filter));
    return out;
  };
  const fs::path a = voice("a", "the first voice talks about the plan for the week and what is still open", "sinc -1000");
  const fs::path b = voice("b", "the second voice answers with the numbers from last quarter and a question", "sinc 2500");
  const fs::path turn = dir / "turn.wav";
  run_or_die(fmt::format("sox '{}' '{}' '{}'", a.string(), b.string(), turn.string()));
  const fs::path out = dir / "recording.wav";
  run_or_die(fmt::format("sox '{}' '{}' repeat - trim 0 {}", turn.string(), out.string(), minutes * 60));
  return out;
}

struct Measured {
  double run_secs = 0.0;
  double runtime_secs = 0.0;
};

Measured measure(const fs::path& audio, const fs::path& models, const std::string& model) {
  config::DiarizationConfig config;
  config.model_path = models;
  config.model = model;
  std::vector<Recorded> recorded;
  speakers::diarize::onnx::testing::run_hook() = [&](const std::string& input, const std::vector<std::int64_t>& shape,
                                          std::span<const float> data) {
    recorded.push_back({input, shape, std::vector<float>(data.begin(), data.end())});
  };
  const auto start = Clock::now();
  auto result = speakers::diarize::legacy::run(audio, config, speakers::diarize::DiarizationDeadline::after(std::chrono::hours(10)));
  Measured m;
  m.run_secs = seconds_since(start);
  speakers::diarize::onnx::testing::run_hook() = nullptr;
  if (!result) {
    fmt::print(stderr, "diarization_bench: run failed: {}\n", result.error());
    std::exit(1);
  }
  fmt::print("{}: {} segments, {} speakers, {} model runs\n", model, result->segments.size(), result->num_speakers,
             recorded.size());

  const auto& seg = speakers::diarize::segmentation_model_for_config(config);
  const auto& emb = speakers::diarize::embedding_model_for_config(config);
  auto seg_session = speakers::diarize::onnx::open_session(models / seg.file_name);
  auto emb_session = speakers::diarize::onnx::open_session(models / emb.file_name);
  auto watchdog = speakers::diarize::RunWatchdog::start(speakers::diarize::DiarizationDeadline::after(std::chrono::hours(10)));
  if (!seg_session || !emb_session || !watchdog) std::exit(1);
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  for (Recorded& r : recorded) {
    const bool is_seg = r.input == seg.input_name;
    Ort::Session& session = is_seg ? *seg_session : *emb_session;
    const std::string output(is_seg ? seg.output_name : emb.output_name);
    Ort::Value input = Ort::Value::CreateTensor<float>(memory, r.data.data(), r.data.size(), r.shape.data(), r.shape.size());
    const char* in = r.input.c_str();
    const char* out = output.c_str();
    const auto t = Clock::now();
    auto outputs = session.Run(watchdog->options(), &in, &input, 1, &out, 1);
    m.runtime_secs += seconds_since(t);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--minutes") minutes = std::max(1, std::atoi(argv[i + 1]));
  }
  char pattern[] = "/tmp/pellum-diarization-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  run_or_die(fmt::format("/usr/bin/python3 '{}/scripts/make-onnx-test-models' '{}' --bench", PELLUM_SOURCE_DIR,
                         (dir / "models").string()));
  const fs::path audio = make_recording(dir, minutes);
  const double audio_secs = minutes * 60.0;

  double worst_rtf = 0.0;
  double worst_ratio = 0.0;
  for (const std::string model : {"legacy", "community-1"}) {
    const Measured m = measure(audio, dir / "models" / "bench", model);
    const double rtf = m.run_secs / audio_secs;
    const double ratio = m.run_secs / m.runtime_secs;
    fmt::print("{}: run {:.2f} s for {:.0f} s of audio (rtf {:.4f}); raw runtime {:.2f} s; ratio {:.3f}\n", model,
               m.run_secs, audio_secs, rtf, m.runtime_secs, ratio);
    worst_rtf = std::max(worst_rtf, rtf);
    worst_ratio = std::max(worst_ratio, ratio);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fmt::print("diarization_bench: rtf {:.4f}, ratio {:.3f} (goal: rtf <= 0.1, ratio <= 1.10)\n", worst_rtf, worst_ratio);
  return 0;
}
