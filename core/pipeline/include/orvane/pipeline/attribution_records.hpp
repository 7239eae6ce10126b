// The records and small rules around naming a meeting's speakers: the admissibility
// gate a proposed attribution must pass, the per-meeting decision record with its
// diagnostics and the one log line and event it is written to, and the transcript
// helpers of the speaker stage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/account_sections.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::pipeline {

using note::markdown::AttributionConfidence;
using note::markdown::SpeakerAttribution;

std::string_view confidence_text(AttributionConfidence confidence);

struct SelfAttributionDebug {
  bool returned_some = false;
  std::optional<std::string> speaker_label;
  std::optional<std::string> name;
  std::optional<std::string> confidence;
  std::optional<std::string> source;
  std::optional<std::string> applied_via;      // "voice-stem-match", "source-backed-stem", "fallback-identity-only"
  std::optional<std::string> skipped_reason;   // "no-diarized-speakers", ...
  std::optional<std::string> fallback_reason;
  std::optional<std::uint64_t> voice_stem_speaker_count;

  static SelfAttributionDebug applied(const SpeakerAttribution& attribution, std::string applied_via,
                                      std::optional<std::string> fallback_reason);
  static SelfAttributionDebug skipped(std::string reason);
  bool operator==(const SelfAttributionDebug&) const = default;
};

struct VoiceMatchDiagnostic {
  std::string speaker_label;
  std::string model_id;
  bool accepted = false;
  std::string reason;
  std::optional<std::string> winner_name;
  std::optional<double> centroid_similarity;
  std::optional<double> centroid_runner_up_similarity;
  std::optional<double> centroid_margin;
  double threshold = 0;
  std::uint64_t segment_evidence_count = 0;
  std::uint64_t segment_matching_count = 0;
  std::uint64_t segment_rejected_count = 0;
  std::uint64_t segment_conflicting_identity_count = 0;
  std::uint64_t segment_uncovered_count = 0;
  double segment_embedding_seconds = 0;
  double segment_speech_seconds = 0;
  bool operator==(const VoiceMatchDiagnostic&) const = default;
};

struct SpeakerAttributionDebug {
  std::string speaker_label;
  std::string name;
  std::string confidence;
  std::string source;
  static SpeakerAttributionDebug of(const SpeakerAttribution& attribution);
  bool operator==(const SpeakerAttributionDebug&) const = default;
};

struct AttributionDecision {
  SelfAttributionDebug self_attribution;
  std::string capture_backend;
  std::vector<std::string> effective_transcript_speaker_labels;
  std::vector<VoiceMatchDiagnostic> voice_matches;
  std::vector<SpeakerAttribution> speaker_map;
  std::uint64_t raw_diarization_num_speakers = 0;
  bool diarization_from_stems = false;
};

nlohmann::ordered_json to_json(const SelfAttributionDebug& debug);
nlohmann::ordered_json to_json(const VoiceMatchDiagnostic& diagnostic);
nlohmann::ordered_json to_json(const SpeakerAttributionDebug& debug);
// The "extra" object of the "attribution" step line.
nlohmann::ordered_json decision_json(const std::filesystem::path& output, const AttributionDecision& decision);

// The step line "attribution" (audio named by its log label) and the diagnostic event.
void log_attribution_decision(const std::filesystem::path& audio, const std::filesystem::path& output,
                              std::uint64_t duration_ms, const AttributionDecision& decision);

// The name's slug is the user's name's or one of the user's aliases'.
bool is_user_identity_name(std::string_view name, const config::IdentityConfig& identity);

bool attribution_is_admissible(const SpeakerAttribution& candidate, const std::vector<SpeakerAttribution>& accepted,
                               const config::IdentityConfig& identity, std::string_view transcript,
                               const std::vector<std::string>& calendar_attendees, bool strict);

// Labels other than exactly "UNKNOWN".
std::size_t count_non_unknown_labels(const std::vector<std::string>& labels);

// One window per timestamped line, at most 8 s, ending at the next line and the
// audio's duration (infinity when unknown); empty windows dropped.
std::vector<std::pair<double, double>> build_transcript_windows(std::string_view transcript, double duration_secs);

// What the summary transcript may name: high confidence, manual, and (with stems) the
// deterministic user on SPEAKER_0, all as high.
std::vector<SpeakerAttribution> summary_attributions(const std::vector<SpeakerAttribution>& attributions,
                                                     bool source_backed);

// A voice-profile candidate naming a label, checked against one evidence entry.
struct EnrollmentCandidate {
  std::string speaker_label;
  std::string name;
  std::size_t evidence_index = 0;
};
// Candidates whose evidence entry is consistent become high-confidence enrollment
// attributions, in order.
std::vector<SpeakerAttribution> enrollment_attributions(const std::vector<EnrollmentCandidate>& candidates,
                                                        const std::vector<bool>& evidence_consistent, double threshold);

}  // namespace orvane::pipeline
