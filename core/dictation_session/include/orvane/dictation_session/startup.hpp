// What makes a dictation ready to listen: the configured model loaded (or kept from the
// last session), the file checked before anything is recorded, the microphone opened,
// and a watchdog for a microphone that opens but delivers nothing. Each start-up step
// is written to a small journal so slow starts can be explained.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"

struct whisper_context;

namespace orvane::dictation_session {

// The configured dictation model read from its checked file (no cache involved).
std::expected<std::shared_ptr<whisper_context>, OrvaneError> load_model_for_dictation(const config::Config& config);

// Makes sure the cache holds the configured dictation model (the desktop's warm-up).
std::expected<void, OrvaneError> preload_model(const config::Config& config);

// What a failed preflight tells the user: the model, the file looked for, and one
// shell line that installs or repairs it.
struct DictationModelMissing {
  std::string model;
  std::string expected_path;
  std::string setup_command;
  bool operator==(const DictationModelMissing&) const = default;
};

// Checks files only; errors other than a missing or short model pass (the load says).
std::expected<void, DictationModelMissing> preflight_model(const config::Config& config);

// "dictation-startup-debug.jsonl" in the data directory.
std::string_view startup_debug_file_name();
// One journal line; never fails (a lost line is the only cost).
void startup_debug(std::string_view event, std::optional<std::string_view> model,
                   std::optional<std::uint64_t> elapsed_ms, std::optional<std::string_view> note);

// Whole milliseconds from `start` to `now`, 0 when `now` is earlier.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

inline constexpr std::string_view no_microphone_text =
    "No usable dictation microphone. Open Dictation settings and choose a connected microphone.";

// "shared": the recording's input (or the default); otherwise the experience's
// candidates, best first, the first that starts. The default input counts only while it
// is a microphone: at the start, an output's monitor there is `no_microphone_text`;
// opened again after `had` (empty at the start), `AudioStream::reopen`.
std::expected<capture::streaming::AudioStream, CaptureError> start_audio_stream(const config::Config& config,
                                                                                const std::string& had = {});

enum class FirstFrameStatus : std::uint8_t { Waiting = 0, Ready = 1, TimedOut = 2, StreamError = 3 };

inline constexpr std::string_view no_audio_text =
    "Microphone opened but delivered no audio within three seconds. Check the selected microphone and try again.";

class FirstFrameReadiness {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds deadline{3};

  explicit FirstFrameReadiness(Clock::time_point start) : start_(start) {}
  // `frame_samples`: the length of a chunk delivered this turn, if any.
  FirstFrameStatus observe(Clock::time_point now, std::optional<std::size_t> frame_samples, bool stream_error);
  bool first_frame_seen() const { return seen_; }
  Clock::time_point start() const { return start_; }

 private:
  Clock::time_point start_;
  bool seen_ = false;
};

}  // namespace orvane::dictation_session
