// The Whisper model downloads the pages ask for (`cmd_download_model`) and the live
// transcript's assets installed shortly after start-up: one download at a time in the
// process, each file checked against its published digest before it takes its name,
// progress sent as `download-model` events, and the model-ready milestone recorded.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_main/model_download_error.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/transcribe/model_download.hpp"
#include "orvane/transcribe/whisper_models.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_main::commands {

inline constexpr std::array<std::string_view, 6> downloadable_models = {"tiny",   "base",     "small",
                                                                        "medium", "large-v3", "large-v3-turbo-q5_0"};

// "Unsupported model: {}. Choose one of: {}" for any other name (compared exactly).
std::expected<void, ModelDownloadError> validate_model_name(std::string_view name);

// The `download-model` event's payload.
struct ModelDownloadProgress {
  std::string model;
  std::string status;  // "downloading", "complete", "failed"
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> percent;  // 0-100; none without a total
  std::optional<std::string> message;

  bool operator==(const ModelDownloadProgress&) const = default;
  static const json::Record<ModelDownloadProgress>& json_record();
};

// The payload, with `percent` the saturated downloaded * 100 / total, at most 100.
ModelDownloadProgress model_download_progress(std::string_view model, std::string_view status, std::uint64_t downloaded,
                                              std::optional<std::uint64_t> total, std::optional<std::string> message);

// The process's one model download: taken by a compare-and-set, released when the
// claim goes. Shared by the command and the start-up worker.
class ModelDownloadClaim {
 public:
  static std::optional<ModelDownloadClaim> take();
  // The one download of another kind, which runs beside the models' (the speaker models).
  static std::optional<ModelDownloadClaim> take(std::atomic<bool>& running);
  ModelDownloadClaim(ModelDownloadClaim&& other) noexcept : running_(std::exchange(other.running_, nullptr)) {}
  ModelDownloadClaim& operator=(ModelDownloadClaim&&) = delete;
  ~ModelDownloadClaim();

 private:
  explicit ModelDownloadClaim(std::atomic<bool>& running) : running_(&running) {}
  std::atomic<bool>* running_ = nullptr;
};

struct ModelDownloadServices {
  // The program's settings, read leniently: where the models go. Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  // Sends one `download-model` event to every window.
  std::function<void(const ModelDownloadProgress&)> emit;
  // The model-ready milestone for the file now in place.
  std::function<void(const std::filesystem::path& model_file)> record_ready;
  // Where model files come from (transcribe's model hub) and how long a download may stall.
  std::function<std::string()> hub;
  transcribe::speech_models::DownloadLimits limits;
  // The published SHA-1 and minimum size of a model by name (transcribe's table).
  std::function<const transcribe::speech_models::WhisperModelFile*(std::string_view name)> whisper_model;
  // Runs the blocking install and gives its outcome; unset: on this thread.
  std::function<std::expected<std::string, ModelDownloadError>(
      std::function<std::expected<std::string, ModelDownloadError>()>)>
      run_blocking;
  // The start-up worker's wait.
  std::function<void(std::chrono::seconds)> sleep;
  // Where the start-up worker keeps its failed attempts, so that a computer that stays
  // offline is not asked again at every start; empty: every start tries.
  std::filesystem::path attempts_file;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The start-up worker's failed attempts in a row, and when it may try again (Unix
// seconds; 0: at once).
struct LiveAssetAttempts {
  std::int64_t failures = 0;
  std::int64_t next_attempt_at = 0;
  static const json::Record<LiveAssetAttempts>& json_record();
};
// After the n-th failure in a row: an hour, doubled at each further failure, at most a day.
std::chrono::seconds live_asset_backoff(std::int64_t failures);

// Progress events are sent at most ten a second, besides the first and the last.
inline constexpr std::chrono::milliseconds progress_interval{100};

// `cmd_download_model`: the success text or the error text. Every outcome after the
// claim ends with a "complete" or "failed" event.
std::expected<std::string, ModelDownloadError> download_model(const ModelDownloadServices& services,
                                                              std::string_view name);

// The start-up worker: after 20 s, the Silero voice-activity model and the pinned live
// model when the live transcript beside recordings lacks them. Says nothing to the
// user but a "complete" event; every outcome goes to the step log. After a failed
// attempt it waits out `live_asset_backoff` before the next start tries again.
void live_asset_install_worker(const ModelDownloadServices& services);

}  // namespace orvane::desktop_main::commands
