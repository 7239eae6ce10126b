// Learning voices after a meeting without enrolment: a label that call-window evidence
// or deterministic attribution named with high confidence gives up to 30 s of its solo
// speech as a voice sample of that person. The user's own voice is never learned this
// way, and a meeting's label is learned once however often the step runs.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/speakers/active_speaker_attribution.hpp"
#include "orvane/speakers/diarize_records.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::speakers::voice_identity {

// The note's front matter; none when the file cannot be read or has none that parses.
std::optional<note::markdown::Frontmatter> read_frontmatter(const std::filesystem::path& note);

}  // namespace orvane::speakers::voice_identity

namespace orvane::speakers::active_speaker {

enum class PassiveSkipReason : std::uint8_t {
  Disabled, Restricted, NotEligible, Recorder, TooLittleSolo, TooNoisy, Inconsistent, Unavailable,
};
std::string_view text_of(PassiveSkipReason reason);

struct PassiveLearningReport {
  std::vector<std::string> learned;
  std::vector<std::pair<std::string, PassiveSkipReason>> skipped;
};

std::optional<PassiveSkipReason> passive_eligibility(const config::Config& config, bool restricted,
                                                     const note::markdown::SpeakerAttribution& attribution);
std::vector<MsRange> passive_window(std::span<const MsRange> ranges);
// Ranges in time order, read in one pass; 16 kHz mono.
voice::VoiceResult<std::vector<float>> read_wav_ranges_16k(const std::filesystem::path& wav,
                                                          std::span<const MsRange> ranges);

PassiveLearningReport learn_after_meeting(const config::Config& config, const std::filesystem::path& note,
                                          const std::filesystem::path& audio, bool stems,
                                          std::span<const note::markdown::SpeakerAttribution> attributions,
                                          std::span<const UiSpeakerMatch> matches,
                                          std::span<const diarize::SpeakerSegment> segments);

}  // namespace orvane::speakers::active_speaker
