// Limits for decoding compressed or foreign audio into the 16 kHz mono samples that
// transcription and diarization consume, and the streaming resampler that converts
// decoded samples without ever holding more than a bounded amount of audio.
//
// Decoding code takes one deadline when it starts on a file and passes that same
// deadline to every check and to its resampler, so the budget bounds the whole decode.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "orvane/base/io_error.hpp"

// libsoxr's resampler, declared where its header declares it.
struct soxr;

namespace orvane::storage::audio_budget {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
// Where the checks read the monotonic clock; tests pass a clock of their own.
using NowFn = Clock::time_point (*)();

inline constexpr std::chrono::seconds decode_budget{1800};
inline constexpr std::uint32_t max_sample_rate = 384'000;
inline constexpr unsigned max_channels = 32;
// Four hours at 16 kHz.
inline constexpr std::uint64_t max_output_samples = 230'400'000;
// Four hours at the input rate.
inline constexpr std::uint64_t max_input_seconds = 14'400;

// Now + 1800 s on the monotonic clock.
Deadline decode_deadline(NowFn now = &Clock::now);

// "audio decode deadline exceeded" (OutOfMemory) once the clock has reached `deadline`.
std::expected<void, IoError> check_deadline(Deadline deadline, NowFn now = &Clock::now);

// The deadline check, then "audio stream dimensions exceed the resource budget" unless
// 1 <= sample_rate <= 384,000 and 1 <= channels <= 32. Called once per decoded stream.
std::expected<void, IoError> check_stream_dimensions(Deadline deadline, std::uint32_t sample_rate,
                                                     unsigned channels, NowFn now = &Clock::now);

// Raises very quiet audio: when the peak |sample| (NaN ignored) lies strictly between
// 0.0001 and 0.1, every sample is multiplied by min(0.5 / peak, 100) and clamped to
// [-1, 1]. Silence and normally loud audio are left alone.
void normalize_quiet_audio(std::span<float> samples);

// Input samples the resampler gathers before each conversion.
inline constexpr std::size_t resampler_block_samples = 16'384;

// Streaming resampler fed one decoded sample at a time, converting through libsoxr at
// its high quality in blocks of a fixed size, so it holds a bounded amount of audio
// however long the stream; its output is capped. The samples may be private audio, so
// every buffer it owns is overwritten with zeros when it fails and when it is
// destroyed. After an error it refuses further use.
class StreamingResampler {
 public:
  // Errors: "audio decode deadline exceeded" (checked before each rate), "audio stream
  // dimensions exceed the resource budget" for a rate outside 1..384,000 Hz. The output
  // cap is min(requested_cap, 230,400,000).
  static std::expected<StreamingResampler, IoError> create(std::uint32_t input_rate,
                                                           std::uint32_t output_rate, Deadline deadline,
                                                           std::uint64_t requested_cap,
                                                           NowFn now = &Clock::now);

  StreamingResampler(StreamingResampler&& other) noexcept;
  StreamingResampler& operator=(StreamingResampler&& other) noexcept;
  StreamingResampler(const StreamingResampler&) = delete;
  StreamingResampler& operator=(const StreamingResampler&) = delete;
  ~StreamingResampler();

  // Fails as soon as the samples pushed would make more output than the cap allows.
  std::expected<void, IoError> push(float sample);
  // As push; at each 4096-sample checkpoint also "diarization deadline exceeded"
  // (TimedOut) when `cancel` is set or `diarization_deadline` has been reached.
  std::expected<void, IoError> push_for_diarization(float sample, const std::atomic<bool>& cancel,
                                                    Deadline diarization_deadline);
  // Produces the remaining output, exactly floor(inputs * output rate / input rate)
  // samples in all, and hands it out; the resampler is spent afterwards.
  std::expected<std::vector<float>, IoError> finish() &&;

 private:
  friend struct ResamplerProbe;
  StreamingResampler(std::uint32_t input_rate, std::uint32_t output_rate, Deadline deadline,
                     std::uint64_t cap, NowFn now);

  struct DiarizationCheck {
    const std::atomic<bool>* cancel;
    Deadline deadline;
  };
  std::expected<void, IoError> push_checked(float sample, std::optional<DiarizationCheck> diarization);
  std::expected<void, IoError> convert(bool final_block);
  std::expected<void, IoError> append_output(std::span<const float> values);
  std::unexpected<IoError> fail(IoError error);
  void release() noexcept;
  void wipe() noexcept;

  std::uint32_t input_rate_ = 1;
  std::uint32_t output_rate_ = 1;
  Deadline deadline_{};
  std::uint64_t cap_ = 0;
  NowFn now_ = &Clock::now;
  // libsoxr's stream; none when the rates are equal.
  ::soxr* soxr_ = nullptr;
  // Input not yet handed to libsoxr (one block at most), and the block it writes into.
  std::vector<float> pending_;
  std::vector<float> converted_;
  std::uint64_t input_count_ = 0;
  std::uint64_t max_inputs_ = UINT64_MAX;
  std::vector<float> output_;
  std::optional<IoError> failure_;
};

}  // namespace orvane::storage::audio_budget
