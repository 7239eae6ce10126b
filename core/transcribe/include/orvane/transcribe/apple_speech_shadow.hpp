// Measures, without touching the transcript, how the platform speech recogniser would
// have transcribed the live utterances Whisper transcribed: one comparison record per
// utterance in the application log. A platform failure disables it for the session;
// on Linux the first comparison records "worker_unavailable" and that is the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::transcribe::apple_speech_shadow {

enum class ShadowAppleError : std::uint8_t {
  WorkerCrashed, XpcInterrupted, RuntimeUnsupported, WorkerUnavailable, AssetsUnavailable, SpeechError, Unknown
};
std::string_view error_name(ShadowAppleError e);

enum class ShadowOutcome : std::uint8_t { Usable, Empty, Failed };
std::string_view outcome_name(ShadowOutcome o);

struct PlatformOutcome {
  std::optional<ShadowAppleError> failed;  // set: the platform call failed
  std::optional<std::string> text;         // otherwise: its text, when usable
};

struct ShadowComparison {
  std::optional<float> similarity;
  std::uint64_t whisper_chars = 0, whisper_words = 0, apple_chars = 0, apple_words = 0;
  bool exact_match = false;
  ShadowOutcome outcome = ShadowOutcome::Empty;
  std::optional<ShadowAppleError> apple_error;
};

// At most one utterance in the shadow path in the whole process.
extern std::atomic<bool> SHADOW_ADMISSION;

ShadowComparison compare(std::string_view whisper_text, const PlatformOutcome& platform);
std::expected<void, IoError> log_comparison(std::string_view source, const ShadowComparison& comparison);
void log_shadow_disabled(std::string_view source, std::string_view reason);

// The platform call the shadow makes; tests put a fake in its place.
using Transcriber = std::function<std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError>(
    std::vector<float>, std::optional<std::string>)>;

class ShadowRunner {
 public:
  ~ShadowRunner();
  ShadowRunner(const ShadowRunner&) = delete;
  ShadowRunner& operator=(const ShadowRunner&) = delete;

  // Never blocks; false drops the utterance.
  bool try_submit(std::vector<float> samples, std::string whisper_text);
  // 0 nothing usable yet, 1 a usable result seen, 2 disabled.
  std::uint8_t health() const;

  struct Shared;
  explicit ShadowRunner(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> shared_;
};

std::unique_ptr<ShadowRunner> spawn_live_shadow_runner(const config::Config& config, std::string_view source,
                                                       Transcriber transcriber = {});

}  // namespace orvane::transcribe::apple_speech_shadow
