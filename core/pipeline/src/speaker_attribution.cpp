#include "orvane/pipeline/speaker_attribution.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <set>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/speaker_label.hpp"
#include "orvane/pipeline/self_introduction.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/diarize_stems.hpp"
#include "orvane/speakers/diarize_transcript.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/summarize/speaker_mapping.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t voice_stem_header_bytes = 45;

SpeakerAttribution user_attribution(const std::string& label, const config::IdentityConfig& identity) {
  return {label, *identity.name, AttributionConfidence::Medium, "deterministic"};
}

bool attendee_is_user(const std::string& attendee, const config::IdentityConfig& identity) {
  if (is_user_identity_name(reduce_person_text(attendee), identity)) return true;
  std::string_view address = base::text::trim_white_space(attendee);
  if (const auto open = address.find('<'); open != std::string_view::npos && address.ends_with('>'))
    address = address.substr(open + 1, address.size() - open - 2);
  for (const std::string& alias : identity.all_user_aliases())
    if (base::text::equals_ignore_ascii_case(alias, address) || base::text::equals_ignore_ascii_case(alias, base::text::trim_white_space(attendee)))
      return true;
  return false;
}

bool has_label(const std::vector<SpeakerAttribution>& attributions, std::string_view label) {
  return std::any_of(attributions.begin(), attributions.end(), [&](const auto& a) { return a.speaker_label == label; });
}

// One-to-one call: the user on SPEAKER_0, the other listed person on SPEAKER_1.
void deterministic_one_to_one(const AttributionRequest& request, const config::Config& config,
                              const std::vector<std::string>& labels, std::vector<SpeakerAttribution>& attributions) {
  const auto& identity = config.identity;
  if (request.roster_attendees.size() != 2 || request.num_speakers != 2) return;
  if (!request.diarization_from_stems && !request.ml_bleed_degraded) return;
  if (labels != std::vector<std::string>{"SPEAKER_0", "SPEAKER_1"} || !attributions.empty()) return;
  if (!identity.name || base::text::trim_white_space(*identity.name).empty()) return;
  const bool first_is_user = attendee_is_user(request.roster_attendees[0], identity);
  const bool second_is_user = attendee_is_user(request.roster_attendees[1], identity);
  if (!first_is_user && !second_is_user) return;
  const std::string other = reduce_person_text(request.roster_attendees[first_is_user ? 1 : 0]);
  if (other.empty()) return;
  attributions.push_back(user_attribution("SPEAKER_0", identity));
  attributions.push_back({"SPEAKER_1", other, AttributionConfidence::Medium, "deterministic"});
  log()->info("Level 0: deterministic 1-on-1 speaker attribution my_name={} other_name={} labels={}", *identity.name,
              other, "SPEAKER_0,SPEAKER_1");
}

struct SelfStep {
  SelfAttributionDebug debug;
  std::optional<SpeakerAttribution> attribution;
};

SelfStep skip(std::string reason) { return {SelfAttributionDebug::skipped(std::move(reason)), std::nullopt}; }

SelfStep apply(const std::string& label, const config::IdentityConfig& identity, std::string via,
               std::optional<std::string> fallback) {
  const auto attribution = user_attribution(label, identity);
  return {SelfAttributionDebug::applied(attribution, std::move(via), std::move(fallback)), attribution};
}

// The user's own label, from the capture's stems.
SelfStep self_attribution(const AttributionRequest& request, const config::Config& config, const AttributionEngines& engines,
                          const std::vector<std::string>& labels, const std::vector<SpeakerAttribution>& attributions,
                          bool self_profile_enrolled) {
  const auto& identity = config.identity;
  if (!request.has_stems) return skip("no-stems");
  if (!request.diarization_from_stems) return skip("diarization-not-from-stems");
  if (has_label(attributions, "SPEAKER_0")) return skip("already-mapped");
  std::string label;
  if (std::find(labels.begin(), labels.end(), "SPEAKER_0") != labels.end())
    label = "SPEAKER_0";
  else if (labels == std::vector<std::string>{"SPEAKER_1"})
    label = "SPEAKER_1";
  else if (request.transcript.find("[UNKNOWN ") != std::string::npos)
    label = "UNKNOWN";
  else
    return skip("no-stable-label");
  if (!identity.name || base::text::trim_white_space(*identity.name).empty()) return skip("no-self-profile");
  const fs::path& capture = request.recording_audio;
  const fs::path voice_stem = capture.parent_path() / (capture.stem().string() + ".voice.wav");
  std::error_code ec;
  if (fs::is_regular_file(voice_stem, ec) && fs::file_size(voice_stem, ec) < voice_stem_header_bytes && !ec)
    return skip("empty-voice-stem");
  if (request.quick) {
    if (label == "SPEAKER_0") return apply(label, identity, "source-backed-stem", std::nullopt);
    return skip("no-stable-label");
  }
  const auto stems = speakers::diarize::discover_stems(capture);
  if (!stems) {
    if (label == "SPEAKER_1") return skip("remote-only-label");
    return apply(label, identity, "fallback-identity-only",
                 self_profile_enrolled ? std::nullopt : std::optional<std::string>("no-self-profile"));
  }
  const auto voice_only = engines.diarize_voice_stem(stems->first, config.diarization);
  SelfStep step;
  if (label == "SPEAKER_0") {
    if (!voice_only) {
      step = apply(label, identity, "source-backed-stem", "voice-stem-diarization-failed");
    } else {
      const auto matches = engines.voice_profiles(config, voice_only->speaker_embeddings, voice_only->speaker_speech);
      const bool is_user = std::any_of(matches.attributions.begin(), matches.attributions.end(),
                                       [&](const auto& a) { return is_user_identity_name(a.name, identity); });
      if (is_user)
        step = apply(label, identity, "voice-stem-match", std::nullopt);
      else
        step = apply(label, identity, "source-backed-stem",
                     matches.self_profile_enrolled ? "voice-stem-no-self-match" : "no-self-profile");
    }
  } else if (!voice_only) {
    step = skip("voice-stem-diarization-failed");
  } else {
    step = skip(label == "SPEAKER_1" ? "remote-only-label" : "voice-stem-no-self-match");
  }
  if (voice_only) step.debug.voice_stem_speaker_count = voice_only->num_speakers;
  return step;
}

std::vector<SpeakerAttribution> validated(std::vector<SpeakerAttribution> proposed,
                                          std::vector<SpeakerAttribution> kept, const AttributionRequest& request,
                                          const config::Config& config) {
  for (SpeakerAttribution& attribution : proposed) {
    if (attribution.source == "manual" ||
        attribution_is_admissible(attribution, kept, config.identity, request.transcript, request.roster_attendees,
                                  request.diarization_from_stems))
      kept.push_back(std::move(attribution));
  }
  return kept;
}

void finish(AttributionOutcome& out) {
  out.rendered_labels = rendered_speaker_labels(out.transcript);
  for (const auto& attribution : out.attributions) out.debug.push_back(SpeakerAttributionDebug::of(attribution));
}

}  // namespace

AttributionEngines default_attribution_engines() {
  AttributionEngines engines;
  engines.voice_profiles = match_voice_profiles;
  engines.ui_matches = speakers::active_speaker::ui_matches_for_audio;
  engines.diarize_voice_stem = [](const fs::path& stem, const config::DiarizationConfig& config) {
    return speakers::diarize::diarize(stem, config);
  };
  engines.map_speakers = summarize::map_speakers;
  return engines;
}

std::string recording_source_label(const fs::path& audio, const std::optional<std::string>& given) {
  for (const auto& part : audio)
    if (part == "native-captures") return "native-call";
  if (given) return *given;
  if (base::text::ascii_lower(audio.extension().string()) == ".wav") return "cpal";
  return "unknown";
}

std::vector<std::string> rendered_speaker_labels(std::string_view transcript) {
  std::vector<std::string> labels;
  while (!transcript.empty()) {
    const auto cut = transcript.find('\n');
    std::string_view line = transcript.substr(0, cut);
    transcript.remove_prefix(cut == std::string_view::npos ? transcript.size() : cut + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto close = line.find(']');
    if (!line.starts_with('[') || close == std::string_view::npos) continue;
    const std::string_view inside = line.substr(1, close - 1);
    const auto space = inside.find(' ');
    if (space == std::string_view::npos) continue;
    std::string label(inside.substr(0, space));
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
  }
  return labels;
}

AttributionOutcome attribute_meeting_speakers(const AttributionRequest& request, const config::Config& config,
                                              const AttributionEngines& engines) {
  AttributionOutcome out;
  out.source_label = recording_source_label(request.recording_audio, request.source_label);
  out.num_speakers = request.num_speakers;
  out.diarization_from_stems = request.diarization_from_stems;
  out.transcript = request.transcript;
  const std::vector<speakers::diarize::SpeakerSegment> no_segments;
  const auto& segments = request.diarization ? request.diarization->segments : no_segments;
  if (!request.quick && request.has_stems && !request.no_diarization && engines.ui_matches)
    out.ui_matches = engines.ui_matches(request.recording_audio, segments);

  if (request.num_speakers == 0 || request.no_diarization) {
    out.self_attribution =
        SelfAttributionDebug::skipped(request.num_speakers == 0 ? "no-diarized-speakers" : "no-stable-label");
    finish(out);
    return out;
  }

  std::vector<SpeakerAttribution> attributions;
  bool self_profile_enrolled = false;
  if (request.diarization && engines.voice_profiles) {
    auto matches = engines.voice_profiles(config, request.diarization->speaker_embeddings,
                                          request.diarization->speaker_speech);
    attributions = std::move(matches.attributions);
    out.voice_matches = std::move(matches.diagnostics);
    self_profile_enrolled = matches.self_profile_enrolled;
  }
  for (const auto& match : out.ui_matches)
    attributions.push_back({match.label, match.name, AttributionConfidence::High, "ui-active-speaker"});

  const auto labels = summarize::extract_speaker_labels(request.transcript);
  deterministic_one_to_one(request, config, labels, attributions);

  auto self = self_attribution(request, config, engines, labels, attributions, self_profile_enrolled);
  out.self_attribution = std::move(self.debug);
  if (self.attribution) attributions.push_back(std::move(*self.attribution));

  if (request.diarization_from_stems) {
    const auto zero = std::find_if(attributions.begin(), attributions.end(),
                                   [](const auto& a) { return a.speaker_label == "SPEAKER_0"; });
    if (zero != attributions.end() && is_user_identity_name(zero->name, config.identity))
      std::erase_if(attributions, [&](const auto& a) {
        return a.speaker_label != "SPEAKER_0" && is_user_identity_name(a.name, config.identity);
      });
  }

  attributions = validated(std::move(attributions), {}, request, config);

  if (!request.quick && engines.map_speakers) {
    const auto rendered = rendered_speaker_labels(request.transcript);
    const bool unnamed = std::any_of(rendered.begin(), rendered.end(), [&](const std::string& label) {
      return label.starts_with("SPEAKER_") && !has_label(attributions, label);
    });
    if (unnamed) {
      auto proposed = engines.map_speakers(request.transcript, request.mapping_attendees, config,
                                           base::text::to_valid_utf8(request.evidence_audio.string()));
      attributions = validated(std::move(proposed), std::move(attributions), request, config);
    }
  }

  if (request.ml_bleed_degraded)
    for (auto& attribution : attributions) {
      attribution.confidence = AttributionConfidence::Low;
      attribution.source = "ml-bleed-degraded";
    }
  const bool confident = std::any_of(attributions.begin(), attributions.end(),
                                     [](const auto& a) { return a.confidence == AttributionConfidence::High; });
  if (confident) out.transcript = speakers::diarize::apply_confirmed_names(request.transcript, attributions);
  out.attributions = std::move(attributions);
  finish(out);
  return out;
}

void log_rendered_label_collapse_diagnostic(const fs::path& audio, const speakers::diarize::DiarizationResult& result,
                                            std::string_view transcript) {
  const std::size_t rendered = count_non_unknown_labels(rendered_speaker_labels(transcript));
  if (result.num_speakers <= 1 || rendered > 1) return;
  log()->warn("diarization found multiple speakers but transcript rendered one or fewer speaker labels");
  base::logging::log_step("diarize_rendered_label_collapse", storage::audio_log_label(audio), 0,
                    nlohmann::json{{"diagnostic", true},
                                   {"diarization_speakers", result.num_speakers},
                                   {"rendered_speaker_labels", rendered},
                                   {"degraded_capture", result.capture_failure.has_value()}});
}

std::optional<note::markdown::ProcessingWarning> withhold_assignees_on_collapse(
    std::vector<note::markdown::ActionItem>& action_items, std::vector<note::markdown::Intent>& intents, bool is_meeting,
    std::uint64_t raw_labels, std::uint64_t rendered_labels, std::size_t listed, std::size_t detected) {
  if (!is_meeting || raw_labels == 0 || rendered_labels > 1) return std::nullopt;
  if (!(listed >= 2 || (listed == 0 && detected >= 2))) return std::nullopt;
  std::size_t assignees = 0;
  std::size_t owners = 0;
  for (auto& item : action_items)
    if (item.assignee != "unassigned") {
      item.assignee = "unassigned";
      ++assignees;
    }
  for (auto& intent : intents)
    if ((intent.kind == note::markdown::IntentKind::ActionItem || intent.kind == note::markdown::IntentKind::Commitment) &&
        intent.who) {
      intent.who.reset();
      ++owners;
    }
  if (assignees == 0 && owners == 0) return std::nullopt;
  return note::markdown::ProcessingWarning{
      "attribution", "diarization_collapsed", std::nullopt,
      fmt::format("Diarization rendered {} speaker label(s) (raw {}) for a meeting with {} listed / {} detected "
                  "participant(s). Attribution is unreliable, so {} action-item assignee(s) and {} "
                  "action-item/commitment owner(s) were withheld (set to unassigned) rather than risk "
                  "mis-attributing who owes whom.",
                  rendered_labels, raw_labels, listed, detected, assignees, owners)};
}

std::optional<std::string> trimmed_attendee_name(std::string_view text) {
  return std::string(base::text::trim_white_space(text));
}

std::vector<std::string> normalize_attendees_with_speaker_map(
    const std::vector<std::string>& attendees, const std::vector<SpeakerAttribution>& attributions,
    const std::function<std::optional<std::string>(std::string_view)>& attendee_name) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const std::string& attendee : attendees) {
    std::string name;
    if (const auto reference = note::parse_speaker_reference(attendee)) {
      const auto named = std::find_if(attributions.begin(), attributions.end(), [&](const auto& a) {
        return base::text::equals_ignore_ascii_case(a.speaker_label, reference->label);
      });
      if (named != attributions.end())
        name = named->name;
      else if (reference->name)
        name = attendee_name(*reference->name).value_or("");
      // A bare reference without a name is dropped.
    } else {
      name = std::string(base::text::trim_white_space(attendee));
    }
    name = std::string(base::text::trim_white_space(name));
    if (name.empty() || !taken.insert(base::text::to_lower(name)).second) continue;
    out.push_back(std::move(name));
  }
  return out;
}

Relabelled relabel_speaker_reference(std::string_view text, const std::map<std::string, std::string>& speaker_map) {
  const auto reference = note::parse_speaker_reference(text);
  if (!reference) return NotAReference{};
  const auto named = speaker_map.find(reference->label);
  if (named != speaker_map.end())
    return reference->name ? fmt::format("{} ({})", named->second, *reference->name) : named->second;
  if (reference->name) return *reference->name;
  return Unassigned{};
}

bool line_has_speaker_reference(std::string_view line) {
  const auto close = line.find(']');
  if (!line.starts_with('[') || close == std::string_view::npos) return false;
  const std::string_view inside = line.substr(1, close - 1);
  const auto space = inside.find(' ');
  if (space == std::string_view::npos) return false;
  return note::parse_speaker_reference(inside.substr(0, space)).has_value();
}

}  // namespace orvane::pipeline
