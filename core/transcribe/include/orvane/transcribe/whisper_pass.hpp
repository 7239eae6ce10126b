// One Whisper batch pass over 16 kHz mono samples: model loading, Silero voice
// activity (run here, exactly as whisper_full runs it, because whisper_full_with_state
// ignores it), energy stripping without a Silero model, the stall guard, the
// no-speech filter with its rescue, the guard chain, and the counters of each step.
// Every stamp and segment time is recording time, whatever was cut out before decoding.
#pragma once

#include <whisper.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/transcribe/batch.hpp"
#include "orvane/transcribe/decode_hints.hpp"
#include "orvane/whisper_guard/audio.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::transcribe {

using WhisperContext = std::shared_ptr<whisper_context>;

// CPU (ggml's CPU backend stands in for Metal), flash attention off, no DTW.
whisper_context_params whisper_context_params_for_pellum();

// Sends whisper.cpp's and ggml's output to the diagnostic trace at debug level.
// Installed once per process; every Whisper user calls it before creating a context.
void route_whisper_logs();

// A failed load says why only in whisper.cpp's log. Before a load, clear what this
// thread kept; after a failed one, the first error-level line whisper.cpp logged on
// this thread since (trimmed, at most 1 KiB), if any.
void clear_whisper_load_error();
std::optional<std::string> whisper_load_error();
// A failed load's `ModelLoadError` message: that line, else the generic one.
std::string whisper_load_failure_message();

// What a non-zero result of whisper_full_with_state means.
std::string whisper_error_text(int code);

std::expected<WhisperContext, TranscribeError> load_whisper_model(const config::Config& config);
std::optional<std::filesystem::path> resolve_vad_model(const config::Config& config);

std::expected<BatchTranscript, TranscribeError> run_whisper_with_silence_handling(const WhisperContext& ctx,
                                                                                  std::span<const float> samples,
                                                                                  const config::Config& config,
                                                                                  const DecodeHints& hints);

// `time_map`: where the samples came from when silence was cut out before the pass
// (empty: the samples are the recording).
std::expected<BatchTranscript, TranscribeError> run_whisper_pass(const WhisperContext& ctx,
                                                                 std::span<const float> samples, const config::Config& config,
                                                                 FilterStats stats, bool vad_disabled,
                                                                 const DecodeHints& hints,
                                                                 std::span<const whisper_guard::audio::KeptRun> time_map = {});

// ---- Pieces of the pass, exposed so tests drive them directly ------------------------

// The aborts-after-1200-s-without-progress rule, shared by the two library callbacks.
class StallGuard {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = Clock::time_point (*)();
  static constexpr std::uint64_t stall_limit_secs = 1200;

  explicit StallGuard(NowFn now = &Clock::now) : now_(now), start_(now()) {}
  void on_progress();
  // True to abort; logs the stall the first time only.
  bool should_abort();
  bool fired() const { return fired_.load(); }
  std::uint64_t running_secs() const;

 private:
  std::uint64_t elapsed_ms() const;
  NowFn now_;
  Clock::time_point start_;
  std::atomic<std::uint64_t> progress_ms_{0};
  std::atomic<bool> fired_{false};
};

// Voice activity the way whisper_full applies it: speech segments plus the overlap,
// 0.1 s of zeros between, and the table that maps decoded time back.
struct VadPlan {
  std::vector<float> samples;
  std::vector<std::pair<std::int64_t, std::int64_t>> time_map;  // (decoded cs, recording cs)
};
std::expected<VadPlan, TranscribeError> plan_vad(std::span<const float> samples, const std::filesystem::path& vad_model,
                                                 const whisper_vad_params& params);
std::int64_t map_vad_time(std::int64_t decoded_cs, std::span<const std::pair<std::int64_t, std::int64_t>> map);

// One segment as whisper.cpp reported it, times already in recording centiseconds.
struct RawSegment {
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  std::optional<std::string> text;  // none when the library returned no text
  float no_speech_prob = 0;
};

// Tests: called on the calling thread with the decoder's segments of each pass,
// before any filtering.
using RawSegmentsObserver = std::function<void(const std::vector<RawSegment>&)>;
RawSegmentsObserver& raw_segments_observer();

// Everything after decoding: filter, rescue, guard chain, mapping, counters.
std::expected<BatchTranscript, TranscribeError> finish_pass(std::vector<RawSegment> raw,
                                                            std::optional<std::string> language, FilterStats stats);

// The language Whisper is told: "auto" or "en" when none is configured or whisper.cpp
// does not know it (a warning then), else the configured code cut to its primary tag.
std::string whisper_language(const std::optional<std::string>& configured, bool multilingual);

// "[m:ss] " for a start time in centiseconds.
std::string stamp(std::int64_t t0_cs);

}  // namespace orvane::transcribe
