// Decoder parameters and energy-based silence stripping.
#include <gtest/gtest.h>
#include <sched.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "orvane/whisper_guard/audio.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "log_capture.hpp"

namespace orvane::whisper_guard {
namespace {

using orvane::test_support::LogCapture;

TEST(Params, FieldsWithAndWithoutVad) {
  LogCapture log("whisper_guard::params");
  auto plain = params::default_whisper_params(std::nullopt);
  ASSERT_TRUE(plain.has_value());
  const whisper_full_params& p = plain->get();
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.greedy.best_of, 5);
  EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
  EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
  EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
  EXPECT_FLOAT_EQ(p.no_speech_thold, 0.6f);
  EXPECT_TRUE(p.suppress_blank);
  EXPECT_FALSE(p.print_progress || p.print_realtime || p.print_special || p.print_timestamps);
  EXPECT_FALSE(p.vad);
  EXPECT_EQ(log.lines().size(), 0u);

  auto vad = params::default_whisper_params("/m/ggml-silero-v6.2.0.bin");
  ASSERT_TRUE(vad.has_value());
  params::WhisperParams moved = std::move(*vad);
  EXPECT_TRUE(moved.get().vad);
  EXPECT_STREQ(moved.get().vad_model_path, "/m/ggml-silero-v6.2.0.bin");
  EXPECT_FLOAT_EQ(moved.get().vad_params.threshold, 0.5f);
  EXPECT_EQ(moved.get().vad_params.min_speech_duration_ms, 250);
  EXPECT_EQ(moved.get().vad_params.min_silence_duration_ms, 100);
  EXPECT_EQ(moved.get().vad_params.max_speech_duration_s, FLT_MAX);
  EXPECT_EQ(moved.get().vad_params.speech_pad_ms, 30);
  EXPECT_FLOAT_EQ(moved.get().vad_params.samples_overlap, 0.1f);
  EXPECT_EQ(log.count_containing("Silero VAD enabled for transcription"), 1u);

  auto nul = params::default_whisper_params(std::string_view("a\0b", 3));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text(), "VAD model path contains null byte");
}

TEST(Params, ThreadCount) {
  EXPECT_EQ(params::num_cpus_from(12), 8);
  EXPECT_EQ(params::num_cpus_from(2), 2);
  EXPECT_EQ(params::num_cpus_from(0), 4);
  EXPECT_EQ(params::num_cpus_from(-1), 4);
}

// The count follows the processors the process may use (taskset, a cgroup's cpuset), not
// those the machine has: a thread held to one or two of them decodes with as many. Run
// on a thread of its own so the test program's mask stays as it was.
TEST(Params, ThreadCountFollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  for (const std::size_t allowed : {std::size_t{1}, std::size_t{2}}) {
    if (cpus.size() < allowed) continue;
    int seen = 0;
    std::thread held([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) seen = params::num_cpus();
    });
    held.join();
    EXPECT_EQ(seen, static_cast<int>(allowed));
  }
  params::ScopedThreadCount forced(3);
  EXPECT_EQ(params::num_cpus(), 3);
}

std::vector<float> tone(std::size_t n, float amp = 0.5f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
  return out;
}

TEST(StripSilence, ShortAndSilentAudio) {
  const std::vector<float> short_audio(4799, 0.3f);
  EXPECT_EQ(audio::strip_silence(short_audio, 16000), short_audio);
  std::vector<float> silence(160000 + 7, 0.0f);
  auto out = audio::strip_silence(silence, 16000);
  EXPECT_EQ(out.size(), 8000u + 7u);
}

TEST(StripSilence, SpeechPauseSpeechAndTheMapBack) {
  LogCapture log("whisper_guard::audio");
  std::vector<float> audio = tone(32000);
  audio.resize(32000 + 48000, 0.0f);
  const auto second = tone(32000);
  audio.insert(audio.end(), second.begin(), second.end());

  const auto stripped = audio::strip_silence_mapped(audio, 16000);
  // 2 s speech + 700 ms (hang-over and padding) + 500 ms + 300 ms zeros + 200 ms pad + 2 s speech.
  EXPECT_EQ(stripped.samples.size(), 32000u + 11200u + 8000u + 4800u + 3200u + 32000u);
  EXPECT_EQ(log.count_containing("VAD stripped silence from audio"), 1u);
  EXPECT_EQ(stripped.samples, audio::strip_silence(audio, 16000));

  // Output time of the second speech's start maps back to 5 s in the recording.
  const std::size_t second_out = 32000 + 11200 + 8000 + 4800 + 3200;
  EXPECT_EQ(audio::to_input_sample(stripped.runs, second_out), 80000u);
  EXPECT_EQ(audio::to_input_sample(stripped.runs, 100), 100u);
  // Inside the inserted zeros: where speech resumes.
  EXPECT_EQ(audio::to_input_sample(stripped.runs, 32000 + 11200 + 8000 + 10), 80000u - 3200u);
}

TEST(StripSilence, NoEventWhenLittleIsRemoved) {
  LogCapture log("whisper_guard::audio");
  const auto audio = tone(48000);
  EXPECT_EQ(audio::strip_silence(audio, 16000), audio);
  EXPECT_EQ(log.lines().size(), 0u);
}

}  // namespace
}  // namespace orvane::whisper_guard
