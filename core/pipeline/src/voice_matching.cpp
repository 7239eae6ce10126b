#include "orvane/pipeline/voice_matching.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/voice_enrol.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {

namespace {

struct Claim {
  std::string label;
  std::string slug;
  std::string name;
  std::optional<double> similarity;
  std::size_t diagnostic;
};

bool finite_if_present(const std::optional<float>& value) { return !value || std::isfinite(*value); }

std::optional<double> widen(const std::optional<float>& value) {
  return value ? std::optional<double>(*value) : std::nullopt;
}

bool runner_up_clears(const speakers::voice::VoiceProfileMatch& match, float threshold) {
  return match.runner_up_similarity && !(*match.runner_up_similarity < threshold);
}

bool reliable(const speakers::diarize::SpeechEmbedding& entry) {
  return std::isfinite(entry.embedded_seconds) && entry.embedded_seconds > 0 &&
         std::fpclassify(entry.speech_seconds) == FP_NORMAL && entry.speech_seconds > 0 &&
         entry.embedded_seconds >= entry.speech_seconds;
}

// Counts the cluster's segments and says why it is or is not named.
void judge_segments(std::span<const speakers::voice::ActiveVoiceProfile> profiles, std::string_view model_id, float threshold,
                    const std::string& winner_slug, const std::vector<speakers::diarize::SpeechEmbedding>& entries,
                    VoiceMatchDiagnostic& d) {
  d.segment_evidence_count = entries.size();
  for (const auto& entry : entries) {
    d.segment_embedding_seconds += entry.embedded_seconds;
    d.segment_speech_seconds += entry.speech_seconds;
    if (!reliable(entry)) {
      ++d.segment_rejected_count;
      ++d.segment_uncovered_count;
      continue;
    }
    if (!std::all_of(entry.embedding.begin(), entry.embedding.end(), [](float x) { return std::isfinite(x); })) {
      ++d.segment_rejected_count;
      continue;
    }
    const auto match = speakers::voice::match_active_profiles(entry.embedding, model_id, profiles, threshold);
    if (!match.accepted || runner_up_clears(match, threshold))
      ++d.segment_rejected_count;
    else if (match.winner_slug && *match.winner_slug == winner_slug)
      ++d.segment_matching_count;
    else
      ++d.segment_conflicting_identity_count;
  }
  if (d.segment_matching_count == entries.size()) {
    d.accepted = true;
    d.reason = "centroid and every reliable segment supported one enrolled profile";
  } else {
    d.reason = d.segment_uncovered_count == 0 ? "intra-cluster segment evidence did not consistently support the centroid winner"
                                               : "intra-cluster embedding evidence did not cover all represented speech";
  }
}

// A profile claimed by several clusters is kept by none of them.
void drop_contested(std::vector<Claim>& claims, std::vector<VoiceMatchDiagnostic>& diagnostics) {
  std::map<std::string, std::vector<Claim*>> by_slug;
  for (Claim& claim : claims) by_slug[claim.slug].push_back(&claim);
  for (auto& [slug, group] : by_slug) {
    if (group.size() < 2) continue;
    const auto score = [](const Claim* c) { return c->similarity.value_or(std::numeric_limits<double>::lowest()); };
    std::sort(group.begin(), group.end(), [&](const Claim* a, const Claim* b) {
      if (score(a) != score(b)) return score(a) > score(b);
      return a->label < b->label;
    });
    const char* reason = score(group[0]) == score(group[1]) ? "two speaker clusters tied for the same enrolled profile"
                                                            : "multiple speaker clusters claimed the same enrolled profile";
    for (Claim* claim : group) {
      diagnostics[claim->diagnostic].accepted = false;
      diagnostics[claim->diagnostic].reason = reason;
      claim->slug.clear();
    }
  }
  std::erase_if(claims, [](const Claim& c) { return c.slug.empty(); });
}

}  // namespace

VoiceProfileMatches match_clusters(std::span<const speakers::voice::ActiveVoiceProfile> profiles, std::string_view model_id,
                                   float threshold, const config::IdentityConfig& identity, const Centroids& centroids,
                                   const SegmentEvidence& evidence) {
  VoiceProfileMatches out;
  if (identity.name) {
    const std::string own = speakers::voice::person_slug(*identity.name);
    out.self_profile_enrolled = !own.empty() && std::any_of(profiles.begin(), profiles.end(), [&](const auto& p) {
      return p.person_slug == own;
    });
  }
  std::vector<Claim> claims;
  for (const auto& [label, centroid] : centroids) {  // std::map: ascending byte order
    const auto match = speakers::voice::match_active_profiles(centroid, model_id, profiles, threshold);
    VoiceMatchDiagnostic d;
    d.speaker_label = label;
    d.model_id = std::string(model_id);
    d.winner_name = match.winner_name;
    d.centroid_similarity = widen(match.best_similarity);
    d.centroid_runner_up_similarity = widen(match.runner_up_similarity);
    d.centroid_margin = widen(match.margin);
    d.threshold = threshold;
    const auto entries = evidence.find(label);
    if (!finite_if_present(match.best_similarity) || !finite_if_present(match.runner_up_similarity) ||
        !finite_if_present(match.margin))
      d.reason = "voice match produced non-finite evidence";
    else if (!match.accepted)
      d.reason = match.reason;
    else if (runner_up_clears(match, threshold))
      d.reason = "multiple compatible profiles cleared the configured threshold";
    else if (!match.winner_slug)
      d.reason = "accepted centroid had no winning profile";
    else if (!match.winner_name)
      d.reason = "accepted centroid had no winning profile name";
    else if (entries == evidence.end() || entries->second.empty())
      d.reason = "centroid had no reliable intra-cluster segment evidence";
    else
      judge_segments(profiles, model_id, threshold, *match.winner_slug, entries->second, d);
    if (d.accepted) claims.push_back({label, *match.winner_slug, *match.winner_name, d.centroid_similarity, out.diagnostics.size()});
    out.diagnostics.push_back(std::move(d));
  }
  drop_contested(claims, out.diagnostics);
  for (const Claim& claim : claims) {
    log()->info("Level 2: consistent voice enrollment match speaker={} name={} threshold={}", claim.label, claim.name,
                threshold);
    out.attributions.push_back({claim.label, claim.name, AttributionConfidence::High, "enrollment"});
  }
  return out;
}

VoiceProfileMatches match_voice_profiles(const config::Config& config, const Centroids& centroids,
                                         const SegmentEvidence& evidence) {
  if (!config.voice.enabled || centroids.empty()) return {};
  auto db = speakers::voice::open_db_at(speakers::voice::db_path());
  if (!db) return {};
  if (auto migrated = speakers::voice::migrate_legacy_profiles(*db); !migrated)
    log()->warn("failed to migrate legacy voice profiles before matching error={}", migrated.error().text());
  const std::string_view model_id = speakers::diarize::embedding_model_for_config(config.diarization).model_id;
  auto profiles = speakers::voice::list_active_profiles(*db, model_id);
  if (!profiles || profiles->empty()) return {};
  return match_clusters(*profiles, model_id, config.voice.match_threshold, config.identity, centroids, evidence);
}

}  // namespace orvane::pipeline
