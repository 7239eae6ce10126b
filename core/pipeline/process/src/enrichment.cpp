#include "orvane/pipeline/enrichment.hpp"

#include <spdlog/logger.h>

#include "busy_lock.hpp"
#include "enrich_steps.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/jobs/summary_retry.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/authorized_audio.hpp"
#include "orvane/pipeline/patient_rewrite.hpp"
#include "orvane/pipeline/pipeline_transcription.hpp"
#include "orvane/pipeline/structure.hpp"
#include "orvane/pipeline/titles.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/passive_learning.hpp"
#include "orvane/speakers/voice_sidecar.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {

namespace fs = std::filesystem;
using namespace enrich_steps;

namespace {

OrvaneError rejected(std::string_view reason) { return OrvaneError(authorized_input_rejected(reason)); }

// The two capability paths name the same sealed audio: equal bytes, or equal components.
bool same_capability(const std::string& a, const std::string& b) {
  if (a == b) return true;
  return std::ranges::equal(fs::path(a), fs::path(b));
}

std::optional<OrvaneError> capability_disagreement(const TranscriptArtifact& artifact,
                                                   const std::optional<std::string>& entry) {
  const bool retained = artifact.capability.has_value();
  if (retained != entry.has_value()) return rejected("live capability does not match transcript provenance");
  if (retained && !same_capability(artifact.capability->path(), *entry))
    return rejected("transcript authority does not match the enrichment entry point");
  return std::nullopt;
}

std::optional<std::string> trimmed_name(std::string_view text) { return std::string(text::trim_white_space(text)); }

// The attributed transcript with the vocabulary's spellings corrected (meetings only).
CorrectedText corrected_spellings(std::string transcript, bool meeting, const PipelineServices& services) {
  CorrectedText out{std::move(transcript), {}};
  if (!meeting || !services.load_vocabulary || !services.correct_spellings) return out;
  auto store = services.load_vocabulary();
  if (!store || store->entries.empty()) return out;
  return services.correct_spellings(out.text, *store);
}

struct Speakers {
  std::filesystem::path audio;  // what was diarized
  SpeakerStageOutcome stage;
  AttributionOutcome attribution;
  std::uint64_t attribution_ms = 0;
  std::size_t resolved_labels = 0;
};

Speakers identify_speakers(const fs::path& audio, const TranscriptArtifact& artifact, const Config& config,
                           const EnrichProgress& report, SpeakerDiarizer& diarizer, const PipelineServices& services) {
  const markdown::Frontmatter& fm = artifact.frontmatter;
  const bool meeting = fm.type == markdown::ContentType::Meeting;
  const fs::path& speaker_audio = artifact.recorded_audio ? *artifact.recorded_audio : audio;
  Speakers out;
  out.audio = speaker_audio;
  if (config.diarization.engine != "none" && meeting) {
    if (report) report(1);
    out.stage = speaker_stage(artifact.transcript, speaker_audio, config, text::to_valid_utf8(audio.string()), true,
                              diarizer);
  } else {
    out.stage.transcript = artifact.transcript;
  }
  const auto started = std::chrono::steady_clock::now();
  AttributionRequest request;
  request.recording_audio = speaker_audio;
  request.evidence_audio = speaker_audio;
  request.has_stems = meeting;
  request.no_diarization = !meeting;
  request.source_label = fm.source;
  request.roster_attendees = fm.attendees;
  request.mapping_attendees = fm.attendees;
  request.num_speakers = out.stage.speakers;
  request.diarization_from_stems = out.stage.diarization_from_stems;
  request.ml_bleed_degraded = out.stage.ml_bleed_degraded;
  request.diarization = out.stage.diarization ? &*out.stage.diarization : nullptr;
  request.transcript = out.stage.transcript;
  out.attribution = attribute_meeting_speakers(
      request, config, services.attribution_engines ? *services.attribution_engines : default_attribution_engines());
  out.attribution_ms = millis_since(started);
  out.resolved_labels = count_non_unknown_labels(out.attribution.rendered_labels);
  return out;
}

struct AfterWrite {
  const fs::path& audio;
  const Config& config;
  const EnrichContext& context;
  const PipelineServices& services;
  const Speakers& speakers;
  const SummaryRun& summary;
  const markdown::Frontmatter& fm;
  const std::string& transcript;
};

// The steps that must not interleave with another change to the note.
void under_note_lock(const AfterWrite& w, const fs::path& note) {
  const Config& config = w.config;
  const auto& diarization = w.speakers.stage.diarization;
  if (config.voice.store_meeting_embeddings && diarization && !diarization->speaker_embeddings.empty())
    voice::save_meeting_embeddings(note, std::string(diarize::embedding_model_for_config(config.diarization).model_id),
                                   diarization->speaker_embeddings, diarization->speaker_speech);
  append_backlink(note, config, w.services);
  sync_vault(note, config, w.services);
  update_knowledge(note, w.fm, w.transcript, config, w.services);
}

void after_write(const AfterWrite& w, const fs::path& note) {
  const bool meeting = w.fm.type == markdown::ContentType::Meeting;
  const auto lock = retry_while_busy([&] { return MeetingMutation::existing(note); });
  if (!w.summary.slots.formatted_summary && w.summary.failure)
    summary_retry::note_pipeline_failure(note, w.summary.failure->code);
  if (meeting) {
    const AttributionOutcome& a = w.speakers.attribution;
    log_attribution_decision(w.audio, note, w.speakers.attribution_ms,
                             AttributionDecision{a.self_attribution, a.source_label, a.rendered_labels, a.voice_matches,
                                                 a.attributions, w.speakers.stage.speakers,
                                                 w.speakers.stage.diarization_from_stems});
    const std::vector<diarize::SpeakerSegment> none;
    const auto& diarization = w.speakers.stage.diarization;
    active_speaker::learn_after_meeting(w.config, note, w.speakers.audio, w.speakers.stage.diarization_from_stems,
                                        a.attributions, a.ui_matches, diarization ? diarization->segments : none);
  }
  emit_insights(w.summary, note, w.fm.attendees, w.services);
  if (lock) {
    under_note_lock(w, note);
    return;
  }
  // The note is written and the job succeeds; what would change files beside it while
  // someone else holds the note waits for the next change to the note.
  log()->warn("note stayed locked after enrichment; skipped the embeddings, daily-note backlink, vault copy and "
              "knowledge update output={} error={}",
              text::to_valid_utf8(note.string()), lock.error().text());
}

}  // namespace

std::string effective_summary_engine(const Config& config, bool routed_to_gateway) {
  if (config.summarization.engine == "none" && routed_to_gateway) return "pellum-ai";
  return config.summarization.engine;
}

std::expected<markdown::WriteResult, OrvaneError> enrich_transcript_artifact_with_authority(
    const fs::path& audio, const TranscriptArtifact& artifact, const Config& config, const EnrichContext& context,
    const std::optional<std::string>& entry_capability, const EnrichProgress& report, SpeakerDiarizer& diarizer,
    const PipelineServices& services) {
  if (auto refused = capability_disagreement(artifact, entry_capability)) return std::unexpected(std::move(*refused));
  if (artifact.frontmatter.status == markdown::OutputStatus::NoSpeech) {
    if (report) report(3);
    return artifact.written;
  }
  auto before = note_as_transcribed(audio, artifact, config, context);
  if (!before) return std::unexpected(std::move(before.error()));

  const std::string label = text::to_valid_utf8(audio.string());
  const markdown::Frontmatter& original = artifact.frontmatter;
  const bool meeting = original.type == markdown::ContentType::Meeting;
  const Speakers speakers = identify_speakers(audio, artifact, config, report, diarizer, services);
  const std::vector<fs::path> screenshots = screenshots_for(audio);
  CorrectedText corrected = corrected_spellings(speakers.attribution.transcript, meeting, services);
  const std::string summary_transcript =
      transcript_for_summary(corrected.text, speakers.attribution.attributions, speakers.stage.diarized);
  const SummaryRun summary =
      run_summary({summary_transcript, label, artifact.note, original, screenshots, true, corrected.text.size()}, config,
                  context, report, services);

  const std::vector<std::string> merged = merge_attendees(original.attendees, summary.slots.participants);
  const PipelineServices& pipeline = services;
  const std::vector<std::string> normalised = normalize_attendees_with_speaker_map(
      merged, speakers.attribution.attributions, pipeline.attendee_name ? pipeline.attendee_name : trimmed_name);
  const std::vector<std::string> confirmed =
      confirmed_for_note(pipeline, original.attendees, normalised, speakers.attribution.attributions);

  std::string transcript = corrected.text;
  std::vector<markdown::NameCorrection> name_corrections;
  if (meeting && config.transcription.name_correction != config::NameCorrectionMode::Off && pipeline.correct_names) {
    const auto vocabulary = load_vocabulary_for_decode_hints(pipeline);
    auto names = pipeline.correct_names(transcript, normalised, confirmed, config,
                                        vocabulary.value_or(std::vector<vocabulary::VocabularyEntry>{}));
    transcript = std::move(names.text);
    name_corrections = std::move(names.corrections);
  }

  const std::uint64_t raw_labels = speakers.stage.speakers;
  const std::size_t listed = original.attendees.size();
  const auto started = std::chrono::steady_clock::now();
  notes_first::StructureOutcome structured = notes_first::structure(
      {original.title, context.extraction_text, config, speakers.attribution.attributions, normalised, original.tags,
       summary.slots.action_items, summary.slots.decisions, summary.slots.intents,
       [&](std::vector<markdown::ActionItem> items, std::vector<markdown::Intent> intents) {
         notes_first::Withheld out;
         out.warning = withhold_assignees_on_collapse(items, intents, meeting, raw_labels, speakers.resolved_labels,
                                                      listed, raw_labels);
         out.action_items = std::move(items);
         out.intents = std::move(intents);
         return out;
       }});
  {
    const nlohmann::json extra = {{"people", structured.entities.people.size()},
                                  {"projects", structured.entities.projects.size()}};
    const bool none = structured.entities.people.empty() && structured.entities.projects.empty();
    log_structured_llm_step("entity_extract", label, started,
                            {summary.model_hint, &extra, summary.slots.summary ? "ok" : none ? "empty" : "fallback",
                             transcript.size(), entity_links_json_len(structured.entities)});
  }

  TitleRequest title{original.title, context.explicit_title, original.calendar_event, summary.slots.formatted_summary,
                     summary.slots.summary, structured.entities, summary.gateway};
  TitleGeneration generation = services.refine_title ? decide_title(title, config, TitleRefiner(services.refine_title))
                                                     : decide_title(title, config);

  markdown::Frontmatter fm = original;
  const auto health = merge_recording_health(speakers.stage.health, original.recording_health);
  fm.processing_warnings = collect_warnings(summary, structured.withheld, speakers.stage, health, config);
  fm.status = status_for(fm.processing_warnings, summary.engine == "none");
  fm.summarization = pellum_ai_health(summary.gateway, summary.slots.formatted_summary.has_value(), summary.model_hint);
  fm.attendees = confirmed;
  fm.people = std::move(structured.people);
  fm.entities = std::move(structured.entities);
  fm.action_items = std::move(structured.action_items);
  fm.decisions = std::move(structured.decisions);
  fm.intents = std::move(structured.intents);
  fm.speaker_map = speakers.attribution.attributions;
  fm.name_corrections = std::move(name_corrections);
  fm.recording_health = health;

  std::optional<std::string_view> formatted;
  if (summary.slots.formatted_summary) formatted = *summary.slots.formatted_summary;
  std::optional<std::string_view> notes;
  if (context.user_notes) notes = *context.user_notes;
  const markdown::RenderInput render{fm, transcript, formatted, notes, before->retry_audio, false};
  auto written = rewrite_note_waiting(artifact.note, render, before->text);
  if (!written) return std::unexpected(OrvaneError(written.error()));
  if (summary.slots.summary) clean_screen_context(audio, config, context, pipeline);
  if (report) report(3);

  NoteHandle note{written->path, written->title};
  apply_title_generation(written->path, note, fm, std::move(generation), label);
  after_write({audio, config, context, services, speakers, summary, fm, transcript}, note.path);
  markdown::WriteResult result = std::move(*written);
  result.path = note.path;
  result.title = note.title;
  return result;
}

}  // namespace orvane::pipeline
