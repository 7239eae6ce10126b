// The desktop's view of the voice-profile store: who "you" are, enrolling, checking and
// forgetting your own voice, the other people whose voices are remembered, and
// remembering a meeting speaker's voice once the user has confirmed the speaker's name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/speakers/passive_learning.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::speakers::voice_identity {

// A speaker needs this much embedded speech before its voice is remembered.
inline constexpr double min_remember_speech_secs = 5.0;

struct SelfIdentity {
  std::string name;
  std::string slug;
  bool operator==(const SelfIdentity&) const = default;
};

struct SelfVoiceStatus {
  bool enrolled = false;
  std::string model_id;
  std::optional<std::string> enrolled_at;
  std::optional<double> speech_seconds;
};

// The enrolment result stored as your voice.
struct SelfSample {
  std::vector<float> embedding;
  std::string model_id;
  double speech_seconds = 0.0;
  std::int64_t segment_count = 0;
  std::optional<std::string> quality_json;  // none when the measures could not be written
};

struct RememberedVoice {
  std::string person_slug;
  std::string name;
  std::optional<std::string> origin_app;
  std::optional<std::string> meeting_title;
  std::string created_at;
  std::int64_t sample_count = 0;
  bool operator==(const RememberedVoice&) const = default;
};

struct MeetingSpeakerVoice {
  std::string sidecar_speaker;
  std::string person_slug;
  std::string trust_class;
  bool operator==(const MeetingSpeakerVoice&) const = default;
};

enum class RememberSkip : std::uint8_t { Restricted, NotConfirmed, NoVoiceData, DifferentModel, TooLittleSpeech };

struct Remembered {
  std::string name;
  std::string person_slug;
  bool already_remembered = false;
  bool operator==(const Remembered&) const = default;
};
using RememberOutcome = std::variant<Remembered, RememberSkip>;

// The confirmation loader of the overlays store; the default is the one the program
// registered (speakers::overlays::register_confirmation_loader).
using ConfirmationLoader = speakers::overlays::ConfirmationLoader;

SelfIdentity self_identity(const config::Config& config);
voice::VoiceResult<std::uint64_t> forget_self_voice(storage::sqlite::Connection& db, const config::Config& config);
voice::VoiceResult<SelfVoiceStatus> self_voice_status(storage::sqlite::Connection& db, const config::Config& config);
// Replaces your samples with this one in a single transaction: a failed insert keeps
// the enrolment you had.
voice::VoiceResult<std::int64_t> store_self_sample(storage::sqlite::Connection& db, const config::Config& config,
                                                   const SelfSample& sample);

// The note's speaker map with the user's confirmations laid over it; empty for a note
// without readable front matter. Confirmations that cannot be read are left out, and
// why is logged.
std::vector<note::markdown::SpeakerAttribution> effective_speaker_map(
    const std::filesystem::path& note, const ConfirmationLoader& load = overlays::registered_confirmations);

voice::VoiceResult<std::vector<RememberedVoice>> list_remembered_voices(storage::sqlite::Connection& db, const config::Config& config);
voice::VoiceResult<std::vector<MeetingSpeakerVoice>> meeting_speaker_voices(storage::sqlite::Connection& db,
                                                                            const std::filesystem::path& note);

voice::VoiceResult<RememberOutcome> remember_meeting_speaker(storage::sqlite::Connection& db, const config::Config& config,
                                                             const std::filesystem::path& note, std::string_view label,
                                                             const ConfirmationLoader& load = overlays::registered_confirmations);
// Checks for an existing sample and inserts in one immediate transaction, so two
// callers at once store the speaker once.
voice::VoiceResult<RememberOutcome> remember_meeting_speaker_with(
    storage::sqlite::Connection& db, const config::Config& config, const std::filesystem::path& note, std::string_view label,
    std::span<const note::markdown::SpeakerAttribution> speaker_map);

}  // namespace orvane::speakers::voice_identity
