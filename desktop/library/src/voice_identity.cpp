// The voice identity commands over the voice store and the settings file.
#include "orvane/desktop_library/voice_identity.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/speakers/active_speaker_evidence.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/passive_learning.hpp"
#include "orvane/speakers/speaker_models.hpp"
#include "orvane/speakers/voice_identity.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::desktop_library::commands {

using desktop_state::commands::VoiceIdentityState;

namespace vi = speakers::voice_identity;
namespace voice = speakers::voice;

namespace {

config::Config load(const VoiceIdentityServices& services) { return services.settings->load(); }

std::string_view skip_name(vi::RememberSkip skip) {
  switch (skip) {
    case vi::RememberSkip::Restricted: return "Restricted";
    case vi::RememberSkip::NotConfirmed: return "NotConfirmed";
    case vi::RememberSkip::NoVoiceData: return "NoVoiceData";
    case vi::RememberSkip::DifferentModel: return "DifferentModel";
    case vi::RememberSkip::TooLittleSpeech: return "TooLittleSpeech";
  }
  return "NoVoiceData";
}

std::string_view skip_code(vi::RememberSkip skip) {
  switch (skip) {
    case vi::RememberSkip::Restricted: return "voice.restricted";
    case vi::RememberSkip::NotConfirmed: return "voice.not_confirmed";
    case vi::RememberSkip::TooLittleSpeech: return "voice.too_little_speech";
    case vi::RememberSkip::NoVoiceData:
    case vi::RememberSkip::DifferentModel: return "voice.no_voice_data";
  }
  return "voice.no_voice_data";
}

// The configured speaker models by the one check the run applies: a missing model is
// part of the state the page draws, not a failure of the read.
desktop_state::commands::SpeakerModelsState speaker_models_state(const config::DiarizationConfig& config) {
  namespace dz = speakers::diarize;
  desktop_state::commands::SpeakerModelsState models;
  models.folder = config.model_path.string();
  const std::string_view sample = dz::embedding_model_for_config(config).file_name;
  models.sample_ready = true;
  const auto& catalogue = speakers::speaker_setup::built_in_catalogue();
  models.downloadable = true;
  for (const std::string_view file : {dz::segmentation_model_for_config(config).file_name, sample}) {
    if (dz::model_file_usable(config.model_path / file)) continue;
    models.missing.emplace_back(file);
    if (file == sample) models.sample_ready = false;
    const auto* pinned = catalogue.find(file);
    if (pinned == nullptr || !pinned->pinned()) models.downloadable = false;
  }
  models.downloadable = models.downloadable && !models.missing.empty();
  return models;
}

}  // namespace

VoiceAnswer<VoiceIdentityState> voice_identity_state(const config::Config& config,
                                                                              VoiceEnrollmentSession& session,
                                                                              const VoiceIdentityServices& services) {
  const std::string step = "voice state";
  auto db = open_voice_store(step);
  if (!db) return std::unexpected(std::move(db.error()));
  auto self = vi::self_voice_status(*db, config);
  if (!self) return std::unexpected(voice_error("voice.save_failed", self.error().text(), step));
  auto remembered = vi::list_remembered_voices(*db, config);
  if (!remembered) return std::unexpected(voice_error("voice.save_failed", remembered.error().text(), step));
  VoiceIdentityState state;
  state.self = std::move(*self);
  state.remembered = std::move(*remembered);
  state.auto_learn = config.voice.passive_enrollment;
  state.accessibility = services.accessibility_trusted && services.accessibility_trusted();
  state.enrollment = session.progress();
  state.speaker_models = speaker_models_state(config.diarization);
  return state;
}

VoiceAnswer<VoiceIdentityState> voice_forget_self(VoiceEnrollmentSession& session,
                                                                           const VoiceIdentityServices& services) {
  const config::Config config = load(services);
  const std::string step = "voice forget self";
  auto db = open_voice_store(step);
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto forgot = vi::forget_self_voice(*db, config); !forgot)
    return std::unexpected(voice_error("voice.forget_failed", forgot.error().text(), step));
  session.forget_reset();
  return voice_identity_state(config, session, services);
}

VoiceAnswer<VoiceIdentityState> voice_forget_person(const std::string& slug,
                                                                             VoiceEnrollmentSession& session,
                                                                             const VoiceIdentityServices& services) {
  const config::Config config = load(services);
  const std::string step = "voice forget person";
  auto db = open_voice_store(step);
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto purged = voice::purge_voice_person(*db, base::text::trim_white_space(slug)); !purged)
    return std::unexpected(voice_error("voice.forget_failed", purged.error().text(), step));
  return voice_identity_state(config, session, services);
}

VoiceAnswer<VoiceIdentityState> voice_set_auto_learn(bool enabled,
                                                                              VoiceEnrollmentSession& session,
                                                                              const VoiceIdentityServices& services) {
  const std::string step = "voice auto-learn";
  // Strictly: a lenient load of a malformed file would save the defaults over it.
  auto config = services.settings->load_strict();
  if (!config) return std::unexpected(voice_error("voice.save_failed", config.error().message(), step));
  auto db = open_voice_store(step);
  if (!db) return std::unexpected(std::move(db.error()));
  config->voice.passive_enrollment = enabled;
  if (auto saved = config->save_to(services.settings->path()); !saved)
    return std::unexpected(voice_error("voice.save_failed", saved.error().text(), step));
  return voice_identity_state(*config, session, services);
}

VoiceAnswer<desktop_state::commands::MeetingVoiceState> meeting_voice_state(const std::filesystem::path& meeting) {
  const std::string step = "meeting voice state";
  auto db = open_voice_store(step);
  if (!db) return std::unexpected(std::move(db.error()));
  auto matches = vi::meeting_speaker_voices(*db, meeting);
  if (!matches) return std::unexpected(voice_error("voice.save_failed", matches.error().text(), step));
  desktop_state::commands::MeetingVoiceState state;
  const auto frontmatter = vi::read_frontmatter(meeting);
  // Unreadable front matter cannot show the meeting is not restricted.
  state.restricted = !frontmatter || frontmatter->sensitivity == note::markdown::Sensitivity::Restricted;
  std::vector<std::string> labels;
  if (frontmatter)
    for (const auto& attribution : frontmatter->speaker_map) labels.push_back(attribution.speaker_label);
  for (const auto& match : *matches) labels.push_back(match.sidecar_speaker);
  state.voices = desktop_state::commands::speaker_voices(labels, *matches);
  state.evidence = speakers::active_speaker::load_evidence(meeting);
  return state;
}

VoiceAnswer<vi::Remembered> voice_remember_speaker(const std::filesystem::path& meeting,
                                                   const std::string& speaker_label,
                                                   const VoiceIdentityServices& services) {
  const config::Config config = load(services);
  const std::string step = "voice remember";
  auto db = open_voice_store(step);
  if (!db) return std::unexpected(std::move(db.error()));
  // The names the user confirmed count as the meeting view shows them: nothing registers
  // the store's reader in this program, and without it every confirmed name was refused.
  auto outcome =
      vi::remember_meeting_speaker(*db, config, meeting, speaker_label, graph::overlays::stored_confirmations);
  if (!outcome) return std::unexpected(voice_error("voice.save_failed", outcome.error().text(), step));
  if (const auto* skip = std::get_if<vi::RememberSkip>(&*outcome))
    return std::unexpected(voice_error(skip_code(*skip), std::string(skip_name(*skip)), step));
  return std::get<vi::Remembered>(std::move(*outcome));
}

}  // namespace orvane::desktop_library::commands
