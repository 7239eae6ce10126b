// The voice records' keys, and the speaker labels matched to remembered voices.
#include "orvane/desktop_state/voice_records.hpp"

#include <algorithm>

#include "orvane/base/json/user_error.hpp"

namespace orvane::desktop_state::commands {

namespace vi = speakers::voice_identity;

namespace {

// The trust class of a sample taken from the call application's active speaker.
constexpr std::string_view call_learned = "call_ui_learned";

}  // namespace

const json::Record<VoiceEnrollmentProgress>& VoiceEnrollmentProgress::json_record() {
  using P = VoiceEnrollmentProgress;
  static const json::Record<P> r{"VoiceEnrollmentProgress",
                                 {
                                     json::required("phase", &P::phase),
                                     json::required("elapsedMs", &P::elapsed_ms),
                                     json::required("targetMs", &P::target_ms),
                                     json::required("level", &P::level),
                                     json::required("hint", &P::hint),
                                     json::optional("error", &P::error),
                                 }};
  return r;
}

const json::Record<SpeakerModelsState>& SpeakerModelsState::json_record() {
  using M = SpeakerModelsState;
  static const json::Record<M> r{"SpeakerModelsState",
                                 {
                                     json::required("folder", &M::folder),
                                     json::required("missing", &M::missing),
                                     json::required("sampleReady", &M::sample_ready),
                                     json::required("downloadable", &M::downloadable),
                                 }};
  return r;
}

const json::Record<VoiceIdentityState>& VoiceIdentityState::json_record() {
  using S = VoiceIdentityState;
  static const json::Record<S> r{"VoiceIdentityState",
                                 {
                                     json::required("self", &S::self),
                                     json::required("remembered", &S::remembered),
                                     json::required("autoLearn", &S::auto_learn),
                                     json::required("accessibility", &S::accessibility),
                                     json::required("enrollment", &S::enrollment),
                                     json::required("speakerModels", &S::speaker_models),
                                 }};
  return r;
}

const json::Record<SpeakerVoice>& SpeakerVoice::json_record() {
  using V = SpeakerVoice;
  static const json::Record<V> r{"SpeakerVoice",
                                 {
                                     json::required("speakerLabel", &V::speaker_label),
                                     json::required("remembered", &V::remembered),
                                     json::required("learned", &V::learned),
                                     json::optional("slug", &V::slug),
                                 }};
  return r;
}

std::vector<SpeakerVoice> speaker_voices(const std::vector<std::string>& labels,
                                         const std::vector<vi::MeetingSpeakerVoice>& matches) {
  std::vector<SpeakerVoice> out;
  for (const std::string& label : labels) {
    if (std::ranges::find(out, label, &SpeakerVoice::speaker_label) != out.end()) continue;
    SpeakerVoice voice{label};
    for (const vi::MeetingSpeakerVoice& match : matches) {
      if (match.sidecar_speaker != label) continue;
      if (!voice.remembered) {
        voice.remembered = true;
        voice.learned = true;
        voice.slug = match.person_slug;
      }
      voice.learned = voice.learned && match.trust_class == call_learned;
    }
    out.push_back(std::move(voice));
  }
  return out;
}

const json::Record<MeetingVoiceState>& MeetingVoiceState::json_record() {
  using M = MeetingVoiceState;
  static const json::Record<M> r{"MeetingVoiceState",
                                 {
                                     json::required("restricted", &M::restricted),
                                     json::required("voices", &M::voices),
                                     json::required("evidence", &M::evidence),
                                 }};
  return r;
}

}  // namespace orvane::desktop_state::commands

namespace orvane::json {

namespace {

// The store counts only the samples a person's voice got from the user's own
// confirmations: none means every sample came from the call application.
struct LearnedFromCallsCodec {
  static Read<std::int64_t> read(Reader& r) {
    auto learned = read_bool(r);
    if (!learned) return std::unexpected(std::move(learned.error()));
    return *learned ? 0 : 1;
  }
  static void write_into(std::int64_t confirmed_samples, Json& out) { detail::set_bool(out, confirmed_samples == 0); }
};

}  // namespace

const Record<speakers::voice_identity::SelfVoiceStatus>& RecordOf<speakers::voice_identity::SelfVoiceStatus>::get() {
  using S = speakers::voice_identity::SelfVoiceStatus;
  static const Record<S> r{"SelfVoiceStatus",
                           {
                               required("enrolled", &S::enrolled),
                               optional("enrolledAt", &S::enrolled_at),
                               optional("speechSeconds", &S::speech_seconds),
                               required("modelId", &S::model_id),
                           }};
  return r;
}

const Record<speakers::voice_identity::RememberedVoice>& RecordOf<speakers::voice_identity::RememberedVoice>::get() {
  using V = speakers::voice_identity::RememberedVoice;
  static const Record<V> r{"RememberedVoice",
                           {
                               required("slug", &V::person_slug),
                               required("name", &V::name),
                               required<LearnedFromCallsCodec>("learnedFromCalls", &V::sample_count),
                               optional("originApp", &V::origin_app),
                               optional("meetingTitle", &V::meeting_title),
                               required("rememberedAt", &V::created_at),
                           }};
  return r;
}

const Record<speakers::voice_identity::Remembered>& RecordOf<speakers::voice_identity::Remembered>::get() {
  using R = speakers::voice_identity::Remembered;
  static const Record<R> r{"Remembered",
                           {
                               required("name", &R::name),
                               required("slug", &R::person_slug),
                               required("alreadyRemembered", &R::already_remembered),
                           }};
  return r;
}

const Record<speakers::speaker_setup::SpeakerSetupStatus>&
RecordOf<speakers::speaker_setup::SpeakerSetupStatus>::get() {
  using S = speakers::speaker_setup::SpeakerSetupStatus;
  static const Record<S> r{"SpeakerSetupStatus",
                           {
                               required("status", &S::status),
                               required("available", &S::available),
                               required("configuredEngine", &S::configured_engine),
                               required("detail", &S::detail),
                               required("canConfirmNames", &S::can_confirm_names),
                               required("identityNotice", &S::identity_notice),
                           }};
  return r;
}

}  // namespace orvane::json
