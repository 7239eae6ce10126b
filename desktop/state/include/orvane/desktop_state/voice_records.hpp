// What the voice settings and the meeting view are told about voices: the voice identity
// state (your enrolled voice, the people whose voices are remembered, the auto-learn
// and accessibility switches, the voice sample in progress), one meeting's voice state
// (which speaker labels match remembered voices, the call application's evidence), the
// answer to remembering a speaker, and the speaker model setup status. The values come
// from the voice store and the speaker setup; these are their page forms, written as
// compact text in declared order with every key present.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/speakers/active_speaker_evidence.hpp"
#include "orvane/speakers/speaker_setup.hpp"
#include "orvane/speakers/voice_identity.hpp"

namespace orvane::desktop_state::commands {

// Where a voice sample stands, in this order.
enum class VoiceSamplePhase : std::uint8_t { idle, checking, recording, saved, too_quiet, too_noisy, failed };

// {phase, elapsedMs, targetMs, level, hint, error}: the voice sample session as the
// enrolment commands report it. `error` is null unless the sample failed.
struct VoiceEnrollmentProgress {
  VoiceSamplePhase phase = VoiceSamplePhase::idle;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t target_ms = 0;
  std::uint32_t level = 0;
  std::string hint;
  std::optional<UserError> error;

  static const json::Record<VoiceEnrollmentProgress>& json_record();
};

// {folder, missing, sampleReady, downloadable}: the speaker model files voices are told
// apart with: the folder the program reads them from, the configured files not usable
// there (in the settings' order), whether the voice sample's own model is among those
// that are, and whether this build can download every missing one (it pins an address
// and a digest for each; without, they can only be put in the folder by hand).
struct SpeakerModelsState {
  std::string folder;
  std::vector<std::string> missing;
  bool sample_ready = false;
  bool downloadable = false;

  static const json::Record<SpeakerModelsState>& json_record();
};

// {self, remembered, autoLearn, accessibility, enrollment, speakerModels}
struct VoiceIdentityState {
  speakers::voice_identity::SelfVoiceStatus self;
  std::vector<speakers::voice_identity::RememberedVoice> remembered;
  bool auto_learn = false;
  bool accessibility = false;
  VoiceEnrollmentProgress enrollment;
  SpeakerModelsState speaker_models;

  static const json::Record<VoiceIdentityState>& json_record();
};

// {speakerLabel, remembered, learned, slug}: one speaker label of a meeting and the
// remembered voice it matches, if any.
struct SpeakerVoice {
  std::string speaker_label;
  bool remembered = false;
  bool learned = false;
  std::optional<std::string> slug{};

  static const json::Record<SpeakerVoice>& json_record();
  bool operator==(const SpeakerVoice&) const = default;
};

// One entry per distinct label, in the order given. A label is remembered when the
// store holds a live sample for it; learned when every such sample came from the call
// application's active speaker; its slug is the first sample's person.
std::vector<SpeakerVoice> speaker_voices(const std::vector<std::string>& labels,
                                         const std::vector<speakers::voice_identity::MeetingSpeakerVoice>& matches);

// {restricted, voices, evidence}
struct MeetingVoiceState {
  bool restricted = false;
  std::vector<SpeakerVoice> voices;
  std::vector<speakers::active_speaker::MeetingSpeakerEvidence> evidence;

  static const json::Record<MeetingVoiceState>& json_record();
};

}  // namespace orvane::desktop_state::commands

namespace orvane::json {

template <>
struct EnumForms<desktop_state::commands::VoiceSamplePhase> {
  static constexpr std::array<std::string_view, 7> forms = {"idle",      "checking",  "recording", "saved",
                                                            "too-quiet", "too-noisy", "failed"};
};

// {enrolled, enrolledAt, speechSeconds, modelId}; a speech length that is not finite
// is written as null.
template <>
struct RecordOf<speakers::voice_identity::SelfVoiceStatus> {
  static const Record<speakers::voice_identity::SelfVoiceStatus>& get();
};
// {slug, name, learnedFromCalls, originApp, meetingTitle, rememberedAt}
template <>
struct RecordOf<speakers::voice_identity::RememberedVoice> {
  static const Record<speakers::voice_identity::RememberedVoice>& get();
};
// The remembered speaker answer: {name, slug, alreadyRemembered}.
template <>
struct RecordOf<speakers::voice_identity::Remembered> {
  static const Record<speakers::voice_identity::Remembered>& get();
};
// {status, available, configuredEngine, detail, canConfirmNames, identityNotice}
template <>
struct RecordOf<speakers::speaker_setup::SpeakerSetupStatus> {
  static const Record<speakers::speaker_setup::SpeakerSetupStatus>& get();
};

}  // namespace orvane::json
