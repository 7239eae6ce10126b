#include "orvane/base/timefmt.hpp"
#include "orvane/pipeline/attribution_records.hpp"

#include <spdlog/logger.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/speakers/calendar_roster.hpp"
#include "orvane/speakers/transcript_roster.hpp"
#include "orvane/speakers/voice_store.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {

namespace {

constexpr std::string_view deterministic = "deterministic";
constexpr std::string_view ui_active_speaker = "ui-active-speaker";

template <class T>
void put_optional(nlohmann::ordered_json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

bool is_duplicate(const SpeakerAttribution& candidate, const std::vector<SpeakerAttribution>& accepted,
                  const config::IdentityConfig& identity) {
  const std::string slug = speakers::voice::person_slug(candidate.name);
  const bool candidate_is_user = is_user_identity_name(candidate.name, identity);
  for (const SpeakerAttribution& other : accepted) {
    if (other.speaker_label == candidate.speaker_label) return true;
    if (!slug.empty() && speakers::voice::person_slug(other.name) == slug) return true;
    if (candidate_is_user && is_user_identity_name(other.name, identity)) return true;
  }
  return false;
}

// Words spoken by generic labels other than SPEAKER_0: the total and the candidate's.
std::pair<std::uint64_t, std::uint64_t> generic_word_share(std::string_view transcript, std::string_view label) {
  std::uint64_t total = 0;
  std::uint64_t own = 0;
  while (!transcript.empty()) {
    const auto cut = transcript.find('\n');
    const std::string_view line = transcript.substr(0, cut);
    transcript.remove_prefix(cut == std::string_view::npos ? transcript.size() : cut + 1);
    const auto close = line.find(']');
    if (!line.starts_with('[') || close == std::string_view::npos) continue;
    const auto inside = base::text::split_white_space(line.substr(1, close - 1));
    if (inside.empty()) continue;
    const std::string_view first = inside.front();
    if (first.size() <= 7 || !first.starts_with("SPEAKER_") || first == "SPEAKER_0") continue;
    const std::uint64_t words = base::text::split_white_space(line.substr(close + 1)).size();
    total += words;
    if (first == label) own += words;
  }
  return {total, own};
}

std::optional<double> clock_seconds(std::string_view token) {
  const auto seconds = base::timefmt::read_clock_duration(token, {.later_parts_below_60 = true, .saturate = true});
  if (!seconds) return std::nullopt;
  return static_cast<double>(*seconds);
}

}  // namespace

std::string_view confidence_text(AttributionConfidence confidence) {
  switch (confidence) {
    case AttributionConfidence::High: return "high";
    case AttributionConfidence::Medium: return "medium";
    case AttributionConfidence::Low: return "low";
  }
  return "low";
}

SelfAttributionDebug SelfAttributionDebug::applied(const SpeakerAttribution& attribution, std::string applied_via,
                                                   std::optional<std::string> fallback_reason) {
  SelfAttributionDebug debug;
  debug.returned_some = true;
  debug.speaker_label = attribution.speaker_label;
  debug.name = attribution.name;
  debug.confidence = std::string(confidence_text(attribution.confidence));
  debug.source = attribution.source;
  debug.applied_via = std::move(applied_via);
  debug.fallback_reason = std::move(fallback_reason);
  return debug;
}

SelfAttributionDebug SelfAttributionDebug::skipped(std::string reason) {
  SelfAttributionDebug debug;
  debug.skipped_reason = std::move(reason);
  return debug;
}

SpeakerAttributionDebug SpeakerAttributionDebug::of(const SpeakerAttribution& attribution) {
  return {attribution.speaker_label, attribution.name, std::string(confidence_text(attribution.confidence)),
          attribution.source};
}

nlohmann::ordered_json to_json(const SelfAttributionDebug& debug) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["returned_some"] = debug.returned_some;
  put_optional(out, "speaker_label", debug.speaker_label);
  put_optional(out, "name", debug.name);
  put_optional(out, "confidence", debug.confidence);
  put_optional(out, "source", debug.source);
  put_optional(out, "applied_via", debug.applied_via);
  put_optional(out, "skipped_reason", debug.skipped_reason);
  put_optional(out, "fallback_reason", debug.fallback_reason);
  put_optional(out, "voice_stem_speaker_count", debug.voice_stem_speaker_count);
  return out;
}

nlohmann::ordered_json to_json(const VoiceMatchDiagnostic& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["speaker_label"] = d.speaker_label;
  out["model_id"] = d.model_id;
  out["accepted"] = d.accepted;
  out["reason"] = d.reason;
  put_optional(out, "winner_name", d.winner_name);
  put_optional(out, "centroid_similarity", d.centroid_similarity);
  put_optional(out, "centroid_runner_up_similarity", d.centroid_runner_up_similarity);
  put_optional(out, "centroid_margin", d.centroid_margin);
  out["threshold"] = d.threshold;
  out["segment_evidence_count"] = d.segment_evidence_count;
  out["segment_matching_count"] = d.segment_matching_count;
  out["segment_rejected_count"] = d.segment_rejected_count;
  out["segment_conflicting_identity_count"] = d.segment_conflicting_identity_count;
  out["segment_uncovered_count"] = d.segment_uncovered_count;
  out["segment_embedding_seconds"] = d.segment_embedding_seconds;
  out["segment_speech_seconds"] = d.segment_speech_seconds;
  return out;
}

nlohmann::ordered_json to_json(const SpeakerAttributionDebug& debug) {
  return {{"speaker_label", debug.speaker_label},
          {"name", debug.name},
          {"confidence", debug.confidence},
          {"source", debug.source}};
}

nlohmann::ordered_json decision_json(const std::filesystem::path& output, const AttributionDecision& decision) {
  nlohmann::ordered_json matches = nlohmann::ordered_json::array();
  for (const auto& match : decision.voice_matches) matches.push_back(to_json(match));
  nlohmann::ordered_json map = nlohmann::ordered_json::array();
  for (const auto& attribution : decision.speaker_map) map.push_back(to_json(SpeakerAttributionDebug::of(attribution)));
  nlohmann::ordered_json out;
  out["output"] = base::text::to_valid_utf8(output.string());
  out["capture_backend"] = decision.capture_backend;
  out["diarization_from_stems"] = decision.diarization_from_stems;
  out["raw_diarization_num_speakers"] = decision.raw_diarization_num_speakers;
  out["effective_transcript_speaker_labels"] = decision.effective_transcript_speaker_labels;
  out["self_attribution"] = to_json(decision.self_attribution);
  out["voice_matches"] = std::move(matches);
  out["speaker_map"] = std::move(map);
  return out;
}

void log_attribution_decision(const std::filesystem::path& audio, const std::filesystem::path& output,
                              std::uint64_t duration_ms, const AttributionDecision& decision) {
  const auto extra = decision_json(output, decision);
  const std::string label = storage::audio_log_label(audio);
  base::logging::log_step("attribution", label, duration_ms, nlohmann::json::parse(extra.dump()));
  log()->info(
      "meeting attribution instrumentation audio={} output={} capture_backend={} diarization_from_stems={} "
      "raw_diarization_num_speakers={} effective_transcript_speaker_labels={} self_attribution={} voice_matches={} "
      "speaker_map={}",
      label, extra["output"].get<std::string>(), decision.capture_backend, decision.diarization_from_stems,
      decision.raw_diarization_num_speakers, extra["effective_transcript_speaker_labels"].dump(),
      extra["self_attribution"].dump(), extra["voice_matches"].dump(), extra["speaker_map"].dump());
}

bool is_user_identity_name(std::string_view name, const config::IdentityConfig& identity) {
  const std::string slug = speakers::voice::person_slug(name);
  if (slug.empty()) return false;
  if (identity.name && speakers::voice::person_slug(*identity.name) == slug) return true;
  for (const std::string& alias : identity.all_user_aliases())
    if (speakers::voice::person_slug(alias) == slug) return true;
  return false;
}

bool attribution_is_admissible(const SpeakerAttribution& candidate, const std::vector<SpeakerAttribution>& accepted,
                               const config::IdentityConfig& identity, std::string_view transcript,
                               const std::vector<std::string>& calendar_attendees, bool strict) {
  const bool is_deterministic = candidate.source == deterministic;
  const bool is_ui = candidate.source == ui_active_speaker;
  if (!is_deterministic && !strict) return !is_duplicate(candidate, accepted, identity);
  if (!is_deterministic && !is_ui) {
    if (is_duplicate(candidate, accepted, identity)) return false;
  } else {
    if (candidate.speaker_label != "SPEAKER_0" && is_user_identity_name(candidate.name, identity)) return false;
    if (is_duplicate(candidate, accepted, identity)) return false;
    if (!strict || is_ui) return true;
  }
  if (speakers::roster::CalendarRoster::from_attendees(calendar_attendees).people.size() <= 3) return true;
  if (candidate.speaker_label == "SPEAKER_0") return true;
  const auto [total, own] = generic_word_share(transcript, candidate.speaker_label);
  if (total >= 2 * own) return true;
  const std::string slug = speakers::voice::person_slug(candidate.name);
  for (const auto& intro : speakers::roster::introductions(transcript))
    if (intro.label == candidate.speaker_label && speakers::voice::person_slug(intro.name) == slug) return true;
  return false;
}

std::size_t count_non_unknown_labels(const std::vector<std::string>& labels) {
  return static_cast<std::size_t>(std::count_if(labels.begin(), labels.end(), [](const std::string& l) { return l != "UNKNOWN"; }));
}

std::vector<std::pair<double, double>> build_transcript_windows(std::string_view transcript, double duration_secs) {
  std::vector<double> starts;
  while (!transcript.empty()) {
    const auto cut = transcript.find('\n');
    const std::string_view line = transcript.substr(0, cut);
    transcript.remove_prefix(cut == std::string_view::npos ? transcript.size() : cut + 1);
    const auto close = line.find(']');
    if (!line.starts_with('[') || close == std::string_view::npos) continue;
    const auto inside = base::text::split_white_space(line.substr(1, close - 1));
    if (inside.empty()) continue;
    if (auto start = clock_seconds(inside.back())) starts.push_back(*start);
  }
  std::vector<std::pair<double, double>> windows;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    double end = starts[i] + 8.0;
    if (i + 1 < starts.size()) end = std::min(end, starts[i + 1]);
    if (std::isfinite(duration_secs)) end = std::min(end, duration_secs);
    if (end > starts[i]) windows.emplace_back(starts[i], end);
  }
  return windows;
}

std::vector<SpeakerAttribution> summary_attributions(const std::vector<SpeakerAttribution>& attributions,
                                                     bool source_backed) {
  std::vector<SpeakerAttribution> kept;
  for (SpeakerAttribution attribution : attributions) {
    const bool raised = attribution.source == "manual" || (source_backed && attribution.speaker_label == "SPEAKER_0" &&
                                                           attribution.source == deterministic);
    if (attribution.confidence != AttributionConfidence::High && !raised) continue;
    attribution.confidence = AttributionConfidence::High;
    kept.push_back(std::move(attribution));
  }
  return kept;
}

std::vector<SpeakerAttribution> enrollment_attributions(const std::vector<EnrollmentCandidate>& candidates,
                                                        const std::vector<bool>& evidence_consistent, double threshold) {
  std::vector<SpeakerAttribution> out;
  for (const EnrollmentCandidate& candidate : candidates) {
    if (candidate.evidence_index >= evidence_consistent.size() || !evidence_consistent[candidate.evidence_index]) continue;
    log()->info("Level 2: consistent voice enrollment match speaker={} name={} threshold={}", candidate.speaker_label,
                candidate.name, threshold);
    out.push_back({candidate.speaker_label, candidate.name, AttributionConfidence::High, "enrollment"});
  }
  return out;
}

}  // namespace orvane::pipeline
