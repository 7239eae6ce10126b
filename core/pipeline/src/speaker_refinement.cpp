#include "orvane/pipeline/speaker_refinement.hpp"

#include <sys/stat.h>

#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>
#include <compare>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events/log.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "patient_rewrite.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/passive_learning.hpp"
#include "orvane/speakers/voice_sidecar.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

bool note_metadata_readable(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto cut = text.find('\n');
    lines.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return lines;
    text.remove_prefix(cut + 1);
  }
}

// The three person fields of the handed-over items, relabelled through the label map.
void relabel_items(SpeakerPassInput& input, const std::map<std::string, std::optional<std::string>>& label_map) {
  std::map<std::string, std::string> map;
  for (const auto& [from, to] : label_map)
    if (to) map.emplace(from, *to);
  for (auto& item : input.action_items) {
    const auto relabelled = relabel_speaker_reference(item.assignee, map);
    if (std::holds_alternative<Unassigned>(relabelled)) item.assignee = "unassigned";
    if (const auto* text = std::get_if<std::string>(&relabelled)) item.assignee = *text;
  }
  const auto relabel_optional = [&](std::optional<std::string>& field) {
    if (!field) return;
    const auto relabelled = relabel_speaker_reference(*field, map);
    if (std::holds_alternative<Unassigned>(relabelled)) field.reset();
    if (const auto* text = std::get_if<std::string>(&relabelled)) field = *text;
  };
  for (auto& decision : input.decisions) relabel_optional(decision.topic);
  for (auto& intent : input.intents) relabel_optional(intent.who);
}

bool routed_to_gateway_by_route(const config::Config& config, const fs::path& note, const note::markdown::Frontmatter& fm) {
  return summarize::cloud_notes::resolve_for_file(config, note, fm).reason == summarize::cloud_notes::RouteReason::Gateway;
}

note::markdown::Frontmatter rebuilt_frontmatter(const SpeakerPassInput& input, const SpeakerStageOutcome& speakers,
                                          const AttributionStageOutcome& attribution, StructuredFields fields,
                                          const RefinementServices& services) {
  note::markdown::Frontmatter fm = input.frontmatter;
  std::erase_if(fm.processing_warnings, [](const auto& w) { return w.step == "diarize" || w.step == "attribution"; });
  if (fields.warning) fm.processing_warnings.push_back(*fields.warning);
  if (services.detect_diarization_warning)
    if (auto warning = services.detect_diarization_warning(speakers)) fm.processing_warnings.push_back(*warning);
  const bool gateway = services.routed_to_gateway && services.routed_to_gateway(input.config, input.note_path, fm);
  if (!fm.processing_warnings.empty())
    fm.status = note::markdown::OutputStatus::Degraded;
  else if (input.config.summarization.engine == "none" && !gateway)
    fm.status = note::markdown::OutputStatus::TranscriptOnly;
  else
    fm.status = note::markdown::OutputStatus::Complete;
  fm.attendees = confirmed_attendees(input.frontmatter.attendees, input.attendees, attribution.attribution.attributions);
  fm.people = std::move(fields.people);
  fm.entities = std::move(fields.entities);
  fm.action_items = std::move(fields.action_items);
  fm.decisions = std::move(fields.decisions);
  fm.intents = std::move(fields.intents);
  fm.speaker_map = attribution.attribution.attributions;
  fm.name_corrections = attribution.corrections;
  fm.recording_health = services.merge_recording_health(fm.recording_health, speakers.health);
  return fm;
}

// Embeddings, voice learning and the steps that read the final note, after a rewrite.
void follow_up(const SpeakerPassInput& input, const note::markdown::Frontmatter& fm, const SpeakerStageOutcome& speakers,
               const AttributionStageOutcome& attribution, const RefinementServices& services) {
  const config::Config& config = input.config;
  const fs::path& note = input.note_path;
  if (config.voice.store_meeting_embeddings && speakers.diarization && !speakers.diarization->speaker_embeddings.empty())
    speakers::voice::save_meeting_embeddings(note, std::string(speakers::diarize::embedding_model_for_config(config.diarization).model_id),
                                   speakers.diarization->speaker_embeddings, speakers.diarization->speaker_speech);
  if (services.learn_voices) services.learn_voices(config, note, input.audio_path, speakers, attribution);

  if (services.after_rewrite) services.after_rewrite(note, fm, attribution.transcript);
}

std::uint64_t named_speakers(const AttributionStageOutcome& attribution) {
  const auto& list = attribution.attribution.attributions;
  return static_cast<std::uint64_t>(
      std::count_if(list.begin(), list.end(), [](const auto& a) { return a.name != "UNKNOWN"; }));
}

}  // namespace

RefinementServices default_refinement_services() {
  RefinementServices services;
  services.learn_voices = [](const config::Config& config, const fs::path& note, const fs::path& audio,
                             const SpeakerStageOutcome& speakers, const AttributionStageOutcome& attribution) {
    const std::vector<speakers::diarize::SpeakerSegment> none;
    speakers::active_speaker::learn_after_meeting(config, note, audio, speakers.diarization_from_stems,
                                        attribution.attribution.attributions, attribution.attribution.ui_matches,
                                        speakers.diarization ? speakers.diarization->segments : none);
  };
  services.routed_to_gateway = routed_to_gateway_by_route;
  return services;
}

std::map<std::string, std::optional<std::string>> refined_label_map(const std::vector<speakers::diarize::SpeakerSegment>& enrichment,
                                                                    const std::vector<speakers::diarize::SpeakerSegment>& refined) {
  std::map<std::string, std::map<std::string, double>> score;
  for (const auto& a : enrichment)
    for (const auto& b : refined) {
      const double overlap = std::min(a.end, b.end) - std::max(a.start, b.start);
      if (overlap > 0) score[a.speaker][b.speaker] += overlap;
    }
  std::map<std::string, std::optional<std::string>> map;
  for (const auto& [label, candidates] : score) {
    double total = 0;
    const std::string* best = nullptr;
    double best_score = 0;
    for (const auto& [candidate, seconds] : candidates) {  // ascending bytes: the first of equals stays
      total += seconds;
      if (!best || std::strong_order(seconds, best_score) > 0) {
        best = &candidate;
        best_score = seconds;
      }
    }
    // best >= 0.9 x total, compared without 0.9's binary rounding so that exactly 90 % maps.
    map[label] = total > 0 && best && best_score * 10 >= total * 9 ? std::optional(*best) : std::nullopt;
  }
  return map;
}

bool refined_labels_reliable(const SpeakerStageOutcome& enrichment, const SpeakerStageOutcome& refined) {
  if (enrichment.diarization_from_stems && !refined.diarization_from_stems) return false;
  if (!enrichment.ml_bleed_degraded && refined.ml_bleed_degraded) return false;
  if (refined.speakers < enrichment.speakers) return false;
  const auto before = lines_of(enrichment.transcript);
  const auto after = lines_of(refined.transcript);
  if (before.size() != after.size()) return false;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (line_has_speaker_reference(before[i]) && !line_has_speaker_reference(after[i])) return false;
  return true;
}

SpeakerRefinement refine_speakers(SpeakerPassInput input, SpeakerDiarizer& diarizer, const RefinementServices& given) {
  RefinementServices services = given;
  if (!services.merge_recording_health)
    services.merge_recording_health = [](const auto& older, const auto& newer) { return newer ? newer : older; };
  const std::string& log_file = input.log_file;
  const auto started = Clock::now();
  if (!note_metadata_readable(input.note_path)) return {"note_removed", 0, false};

  const config::Config& config = input.config;
  SpeakerStageOutcome speakers = input.speakers;
  AttributionStageOutcome attribution = input.attribution;
  std::uint64_t ml_ms = 0;
  const bool ml_reused = input.speakers.ml_pass;
  bool ml_labeled = false;
  if (!ml_reused) {
    auto stage = speaker_stage(input.raw_transcript, input.audio_path, config, log_file, true, diarizer);
    ml_ms = stage.elapsed_ms;
    if (!stage.diarized) {
      speakers.health = services.merge_recording_health(speakers.health, stage.health);
    } else {
      if (input.speakers.diarized && !refined_labels_reliable(input.speakers, stage)) {
        base::logging::log_step("speaker_refine", log_file, ml_ms,
                          nlohmann::json{{"skipped", "less_reliable_speakers"}, {"speakers", input.speakers.speakers}});
        return {"less_reliable_speakers", input.speakers.speakers, false};
      }
      attribution = attribute_stage(false, stage, input.audio_path, config, input.attendees, input.source, {},
                                    services.engines);
      const std::vector<speakers::diarize::SpeakerSegment> none;
      const auto& before = input.speakers.diarization ? input.speakers.diarization->segments : none;
      relabel_items(input, refined_label_map(before, stage.diarization->segments));
      ml_labeled = true;
      speakers = std::move(stage);
    }
  }

  StructuredFields fields = services.structure
                                ? services.structure(speakers, attribution, input.action_items, input.decisions, input.intents)
                                : StructuredFields{input.frontmatter.people, input.frontmatter.entities, input.action_items,
                                                   input.decisions, input.intents, std::nullopt};
  const note::markdown::Frontmatter fm = rebuilt_frontmatter(input, speakers, attribution, std::move(fields), services);

  SpeakerRefinement out;
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  const auto stable = ec ? std::nullopt : note::markdown::read_stable_active_markdown(input.note_path, root);
  if (!stable || stable->text != input.written_text) {
    out.skipped = "note_changed";
  } else {
    const note::markdown::RenderInput render{fm, attribution.transcript, input.summary, input.user_notes, input.retry_audio,
                                       input.suppress_retry};
    if (auto written = rewrite_note_waiting(input.note_path, render, input.written_text); !written) {
      log()->warn("speaker refinement could not rewrite the note error={}", written.error().text());
      out.skipped = "write_failed";
    } else {
      out.rewritten = true;
    }
  }
  out.speakers = std::max(speakers.speakers, named_speakers(attribution));
  base::logging::log_step("speaker_refine", log_file, millis_since(started),
                    nlohmann::json{{"rewritten", out.rewritten},
                                   {"skipped", out.skipped ? nlohmann::json(std::string(*out.skipped)) : nlohmann::json()},
                                   {"speakers", out.speakers},
                                   {"ml_ms", ml_ms},
                                   {"ml_reused", ml_reused},
                                   {"ml_labeled", ml_labeled}});
  if (input.frontmatter.type == note::markdown::ContentType::Meeting) {
    const auto& a = attribution.attribution;
    log_attribution_decision(input.audio_path, input.note_path, attribution.elapsed_ms,
                             AttributionDecision{a.self_attribution, a.source_label, a.rendered_labels, a.voice_matches,
                                                 a.attributions, speakers.speakers, speakers.diarization_from_stems});
  }
  if (!out.rewritten) return out;
  if (!note_metadata_readable(input.note_path)) return {"note_removed", out.speakers, true};
  follow_up(input, fm, speakers, attribution, services);
  return out;
}

}  // namespace orvane::pipeline
