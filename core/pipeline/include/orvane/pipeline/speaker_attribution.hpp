// Naming a diarized transcript's generic labels with people, from evidence of
// decreasing certainty: enrolled voices, the call application's active speaker, the
// one-to-one call rule, the user's own voice stem and a language-model mapping. Also the
// guards around it: the label-collapse diagnostic, withholding assignees when labels
// collapsed, attendee normalisation and speaker-reference relabelling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/pipeline/attribution_records.hpp"
#include "orvane/pipeline/voice_matching.hpp"
#include "orvane/speakers/active_speaker_attribution.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::pipeline {

// The engines attribution consults; the defaults are the real ones.
struct AttributionEngines {
  std::function<VoiceProfileMatches(const config::Config&, const Centroids&, const SegmentEvidence&)> voice_profiles;
  std::function<std::vector<speakers::active_speaker::UiSpeakerMatch>(const std::filesystem::path&,
                                                            std::span<const speakers::diarize::SpeakerSegment>)>
      ui_matches;
  // The voice stem diarized on its own; none when that failed.
  std::function<std::optional<speakers::diarize::DiarizationResult>(const std::filesystem::path&, const config::DiarizationConfig&)>
      diarize_voice_stem;
  std::function<std::vector<SpeakerAttribution>(std::string_view, std::span<const std::string>, const config::Config&,
                                                const std::optional<std::string>&)>
      map_speakers;
};
AttributionEngines default_attribution_engines();

struct AttributionRequest {
  bool quick = false;  // no active-speaker evidence, no language-model mapping
  std::filesystem::path recording_audio;
  std::filesystem::path evidence_audio;
  bool has_stems = false;
  bool no_diarization = false;
  std::optional<std::string> source_label;
  std::vector<std::string> roster_attendees;
  std::vector<std::string> mapping_attendees;
  std::uint64_t num_speakers = 0;
  bool diarization_from_stems = false;
  bool ml_bleed_degraded = false;
  const speakers::diarize::DiarizationResult* diarization = nullptr;  // segments and speaker data
  std::string transcript;                                   // labelled
};

struct AttributionOutcome {
  std::vector<SpeakerAttribution> attributions;
  std::vector<SpeakerAttributionDebug> debug;
  std::string transcript;  // confirmed names applied
  std::vector<std::string> rendered_labels;
  std::string source_label;
  SelfAttributionDebug self_attribution;
  std::vector<VoiceMatchDiagnostic> voice_matches;
  std::vector<speakers::active_speaker::UiSpeakerMatch> ui_matches;
  std::uint64_t num_speakers = 0;
  bool diarization_from_stems = false;
};

AttributionOutcome attribute_meeting_speakers(const AttributionRequest& request, const config::Config& config,
                                              const AttributionEngines& engines = default_attribution_engines());

// "native-call" for a path through "native-captures", else the caller's label, else
// "cpal" for a WAV file, else "unknown".
std::string recording_source_label(const std::filesystem::path& audio, const std::optional<std::string>& given);

// Each line's leading bracket up to its first space, once each, in order.
std::vector<std::string> rendered_speaker_labels(std::string_view transcript);

// Several diarized speakers but at most one rendered label: a warning and a step line.
void log_rendered_label_collapse_diagnostic(const std::filesystem::path& audio, const speakers::diarize::DiarizationResult& result,
                                            std::string_view transcript);

// Assignees and owners withheld when the labels collapsed in a meeting with several
// participants; the warning when anything changed.
std::optional<note::markdown::ProcessingWarning> withhold_assignees_on_collapse(
    std::vector<note::markdown::ActionItem>& action_items, std::vector<note::markdown::Intent>& intents, bool is_meeting,
    std::uint64_t raw_labels, std::uint64_t rendered_labels, std::size_t listed, std::size_t detected);

// The attendee-name rule when the engines give none: the text trimmed.
std::optional<std::string> trimmed_attendee_name(std::string_view text);

// Speaker references named through the attributions, the rest reduced by the caller's
// attendee-name rule; empties and case-insensitive repeats dropped.
std::vector<std::string> normalize_attendees_with_speaker_map(
    const std::vector<std::string>& attendees, const std::vector<SpeakerAttribution>& attributions,
    const std::function<std::optional<std::string>(std::string_view)>& attendee_name);

struct NotAReference {
  bool operator==(const NotAReference&) const = default;
};
struct Unassigned {
  bool operator==(const Unassigned&) const = default;
};
using Relabelled = std::variant<NotAReference, Unassigned, std::string>;
Relabelled relabel_speaker_reference(std::string_view text, const std::map<std::string, std::string>& speaker_map);

bool line_has_speaker_reference(std::string_view line);

}  // namespace orvane::pipeline
