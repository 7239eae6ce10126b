// The voice sample session's services in the running program.
#include <thread>

#include "orvane/base/captures.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/capture/recorder.hpp"
#include "orvane/capture/resample.hpp"
#include "orvane/speakers/speaker_models.hpp"
#include "orvane/desktop_library/voice_enrollment.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/voice_identity.hpp"
#include "orvane/speakers/voice_sample.hpp"
#include "orvane/storage/captures.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_library::commands {

namespace voice = speakers::voice;

std::expected<void, UserError> save_self_voice_sample(storage::sqlite::Connection& db, const config::Config& config,
                                                     const voice::SoloEmbedding& embedding) {
  const speakers::voice_identity::SelfSample sample{embedding.embedding, embedding.model_id, embedding.speech_seconds,
                                                    embedding.window_count, embedding.quality_json()};
  if (auto stored = speakers::voice_identity::store_self_sample(db, config, sample); !stored)
    return std::unexpected(voice_error("voice.save_failed", stored.error().text(), "voice sample save"));
  return {};
}

VoiceEnrollmentServices program_voice_enrollment_services(std::shared_ptr<const desktop_state::Settings> settings) {
  VoiceEnrollmentServices s;
  s.capture_running = [] {
    return storage::captures::running_beside(base::captures::Capture::VoiceSample, note::sensitive::running_title);
  };
  s.input_level = [] { return capture::resample::current_input_level().load(std::memory_order_relaxed); };
  s.load_config = [settings] { return settings->load(); };
  s.sample_parent = [] { return base::data_dir() / "voice-samples"; };
  s.record = [](const std::filesystem::path& wav, SharedFlag stop,
                const config::Config& config) -> std::expected<void, CaptureError> {
    // The sample holds `voice.pid` while it records, so every other capture sees it.
    auto claimed = storage::pid::create_pid_guard(base::data_dir() / base::data_files::voice_pid);
    if (!claimed) {
      if (const auto* held = std::get_if<PidError::AlreadyRecording>(&claimed.error().value))
        return std::unexpected(CaptureError::AlreadyRecording{held->pid});
      return std::unexpected(CaptureError::CaptureOwnerBusy{});
    }
    const storage::PidGuard held = std::move(*claimed);
    if (storage::captures::running_beside(base::captures::Capture::VoiceSample, note::sensitive::running_title))
      return std::unexpected(CaptureError::CaptureOwnerBusy{});
    auto recorded = capture::record_to_wav_with_lifecycle(wav, std::move(stop),
                                                          speakers::voice_sample::voice_sample_config(config), std::nullopt);
    return recorded ? std::expected<void, CaptureError>() : std::unexpected(std::move(recorded.error()));
  };
  s.models_missing = [](const config::Config& config) {
    const auto file = speakers::diarize::embedding_model_for_config(config.diarization).file_name;
    const bool pinned = speakers::speaker_setup::built_in_catalogue().find(file) != nullptr;
    return voice_models_missing(config.diarization, pinned);
  };
  s.microphone_missing = [](const config::Config& config) -> std::optional<UserError> {
    auto microphone = capture::voice_sample_microphone(speakers::voice_sample::voice_sample_config(config));
    if (microphone) return std::nullopt;
    return voice_error("voice.no_microphone", microphone.error().text(), "voice sample start");
  };
  s.embed = [](const std::filesystem::path& wav, const config::Config& config) {
    return voice::embed_solo_clip(wav, config.diarization);
  };
  s.save = [](const config::Config& config, const voice::SoloEmbedding& embedding) -> std::expected<void, UserError> {
    auto db = open_voice_store("voice sample save");
    if (!db) return std::unexpected(std::move(db.error()));
    return save_self_voice_sample(*db, config, embedding);
  };
  return s;
}

}  // namespace orvane::desktop_library::commands
