// Converting audio that is not 16 kHz, ours beside the audio tools in one run: five
// minutes of 48 kHz and of 44.1 kHz stereo decoded to 16 kHz mono by the transcription
// decoder (libsndfile read, downmix, the streaming resampler) beside sox on the same
// file, and the bounded decode worker on an m4a of the same audio beside ffmpeg.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "best_time.hpp"
#include "orvane/transcribe/decode.hpp"
#include "run_program.hpp"

namespace fs = std::filesystem;
using orvane::bench::best_ms;
using orvane::bench::run_program;

namespace {

constexpr int runs = 3;
constexpr const char* seconds = "300";

bool make_fixture(const fs::path& wav, int rate) {
  // Pink noise under a sweep through the speech band: every block carries signal.
  return run_program({"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", wav.string(), "synth", seconds,
                      "pinknoise", "sine", "200-3400", "vol", "0.3"}) == 0;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellum-resample-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  double worst_ratio = 0;
  for (int rate : {48'000, 44'100}) {
    const fs::path wav = dir / fmt::format("stereo-{}.wav", rate);
    if (!make_fixture(wav, rate)) {
      std::fprintf(stderr, "sox could not make the fixture\n");
      return 1;
    }
    std::size_t samples = 0;
    const double ours = best_ms(runs, [&] {
      auto out = orvane::transcribe::decode_audio_16k_mono(wav, std::nullopt, false);
      samples = out ? out->size() : 0;
    });
    const std::string sox_out = (dir / "sox.wav").string();
    const double sox = best_ms(runs, [&] {
      run_program({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", sox_out});
    });
    const double ratio = ours / sox;
    worst_ratio = std::max(worst_ratio, ratio);
    fmt::print("{} Hz stereo, 5 min -> 16 kHz mono: ours {:.0f} ms ({} samples), sox {:.0f} ms, {:.2f}x\n", rate, ours,
               samples, sox, ratio);
  }

  const fs::path m4a = dir / "speech.m4a";
  run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
               (dir / "stereo-48000.wav").string(), m4a.string()});
  const double ffmpeg = best_ms(runs, [&] {
    run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file,pipe", "-i",
                 "file:" + m4a.string(), "-ac", "1", "-ar", "16000", "-f", "s16le", "-"},
                "/dev/null");
  });
  setenv("ORVANE_AUDIO_DECODE_WORKER_V1", "1", 1);
  const double worker = best_ms(runs, [&] {
    run_program({PELLUM_BINARY, "--", m4a.string()}, (dir / "worker.pcm").c_str());
  });
  unsetenv("ORVANE_AUDIO_DECODE_WORKER_V1");
  const auto worker_bytes = fs::file_size(dir / "worker.pcm");
  fmt::print(
      "decode worker, 5 min m4a -> 16 kHz mono: {:.0f} ms ({} bytes), ffmpeg {:.0f} ms: {:.2f}× ffmpeg "
      "(goal: ≤ 1.5×)\n",
      worker, worker_bytes, ffmpeg, worker / ffmpeg);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fmt::print("resample: {:.2f}× sox (goal: ≤ 1.2×)\n", worst_ratio);
  return 0;
}
