// The voice sample session: the user reads aloud for up to twenty seconds, the sample is
// checked (enough clean speech by one speaker) and its embedding stored as the user's
// own voice. One session per program, behind one lock; a worker thread records and
// checks, a timer thread ends the recording at twenty seconds. The clock, the capture,
// the check and the store come in as services so the session can be driven in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/storage/captures.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/voice_records.hpp"
#include "orvane/speakers/voice_enrol.hpp"

namespace orvane::desktop_library::commands {

inline constexpr std::uint64_t voice_sample_target_ms = 20'000;
// A sample stopped sooner than this is discarded rather than checked.
inline constexpr std::chrono::seconds voice_sample_minimum{6};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct VoiceEnrollmentServices {
  // The monotonic clock and the timer's sleep.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;
  // The capture running now that a voice sample may not record beside (a recording, a
  // live transcript, a dictation, a sensitive meeting); a failed check counts as none.
  std::function<std::optional<storage::captures::Running>()> capture_running;
  // The capture's microphone level, 0 to 100.
  std::function<std::uint32_t()> input_level;
  // The settings, loaded afresh by each start.
  std::function<config::Config()> load_config;
  // The folder the sample's private folder is made in (the data directory).
  std::function<std::filesystem::path()> sample_parent;
  // Records the microphone into `wav` until `stop` is set.
  std::function<std::expected<void, CaptureError>(const std::filesystem::path& wav, SharedFlag stop,
                                                  const config::Config& config)>
      record;
  // Judges and embeds the sample.
  std::function<speakers::voice::VoiceResult<speakers::voice::SoloEmbedding>(const std::filesystem::path& wav,
                                                                            const config::Config& config)>
      embed;
  // Before the reading: the refusal when the check could not run for want of the
  // speaker model it needs; none when it can (or when no check is handed in).
  std::function<std::optional<UserError>(const config::Config& config)> models_missing;
  // Before the reading too: the refusal when no microphone is there to record the
  // sample from ("voice.no_microphone"); none when there is one (or no check is given).
  std::function<std::optional<UserError>(const config::Config& config)> microphone_missing;
  // Stores the embedding as the user's own voice.
  std::function<std::expected<void, UserError>(const config::Config& config,
                                               const speakers::voice::SoloEmbedding& embedding)>
      save;
};

// The services of the running program: the real clock, the recording pid check, the
// capture's level and recorder, the model check, the speaker check and the voice store.
VoiceEnrollmentServices program_voice_enrollment_services(std::shared_ptr<const desktop_state::Settings> settings);

class VoiceEnrollmentSession {
 public:
  explicit VoiceEnrollmentSession(VoiceEnrollmentServices services);
  VoiceEnrollmentSession(const VoiceEnrollmentSession&) = delete;
  VoiceEnrollmentSession& operator=(const VoiceEnrollmentSession&) = delete;

  // "voice.busy" beside another recording; a running session answers its status.
  std::expected<desktop_state::commands::VoiceEnrollmentProgress, UserError> start();
  // Before six seconds the sample is discarded; after, it goes on to the check.
  desktop_state::commands::VoiceEnrollmentProgress stop();
  // Discards the running sample, or resets a finished session to idle.
  desktop_state::commands::VoiceEnrollmentProgress cancel();
  desktop_state::commands::VoiceEnrollmentProgress progress();
  // After the user's own voice was forgotten: idle unless recording or checking; a
  // stored error stays.
  desktop_state::commands::VoiceEnrollmentProgress forget_reset();
  // Waits until no worker runs (tests, and the program's end).
  void wait_settled();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The voice error of `code` with `detail`, logged under `step`.
UserError voice_error(std::string_view code, const std::string& detail, const std::string& step);

// "voice.models_missing" when the speaker embedding model the check loads is not in
// the speaker models folder, else none. The sentence names the file and the folder; when
// this build cannot download it (`downloadable` false) it says to copy the file there
// instead of sending the user to a download that refuses.
std::optional<UserError> voice_models_missing(const config::DiarizationConfig& config, bool downloadable);

// The check's failure as the user sees it: "voice.models_missing" when the text names
// diarization or a model, else "voice.check_failed"; logged under "voice sample check".
UserError voice_sample_check_error(const std::string& text);

// Stores the embedding as the user's own voice, or "voice.save_failed" with the store
// error, logged under "voice sample save".
std::expected<void, UserError> save_self_voice_sample(storage::sqlite::Connection& db, const config::Config& config,
                                                     const speakers::voice::SoloEmbedding& embedding);

// Opens the voice store, or "voice.save_failed" with the store error, logged under `step`.
std::expected<storage::sqlite::Connection, UserError> open_voice_store(const std::string& step);

}  // namespace orvane::desktop_library::commands
