#include "orvane/pipeline/notes_first.hpp"

#include <spdlog/logger.h>

#include "enrich_steps.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/jobs/summary_retry.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/authorized_audio.hpp"
#include "orvane/pipeline/patient_rewrite.hpp"
#include "orvane/pipeline/structure.hpp"
#include "orvane/pipeline/titles.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline::notes_first {

namespace fs = std::filesystem;
using namespace enrich_steps;

namespace {

OrvaneError rejected(std::string_view reason) { return OrvaneError(authorized_input_rejected(reason)); }

NotesFirstOutcome classic_road(const fs::path& audio, const TranscriptArtifact& artifact, const Config& config,
                               const EnrichContext& context, const EnrichProgress& report, SpeakerDiarizer& diarizer,
                               const PipelineServices& services) {
  if (is_capability_path(audio))
    return std::unexpected(rejected("private audio tokens require the typed authorized entry point"));
  if (artifact.capability)
    return std::unexpected(rejected("authorized transcript requires the retained capability at enrichment"));
  auto written = enrich_transcript_artifact_with_authority(audio, artifact, config, context, std::nullopt, report,
                                                           diarizer, services);
  if (!written) return std::unexpected(std::move(written.error()));
  return Classic{std::move(*written)};
}

}  // namespace

bool takes_classic_road(const fs::path& audio, const TranscriptArtifact& artifact, const Config& config) {
  const markdown::Frontmatter& fm = artifact.frontmatter;
  return !config.summarization.notes_first || config.diarization.engine == "none" ||
         fm.type != markdown::ContentType::Meeting || fm.status == markdown::OutputStatus::NoSpeech ||
         artifact.capability.has_value() || is_capability_path(audio);
}

NotesFirstOutcome enrich_notes_first_with(const fs::path& audio, const TranscriptArtifact& artifact,
                                          const Config& config, const EnrichContext& context,
                                          const EnrichProgress& report, SpeakerDiarizer& diarizer,
                                          const PipelineServices& services) {
  if (takes_classic_road(audio, artifact, config))
    return classic_road(audio, artifact, config, context, report, diarizer, services);
  auto before = note_as_transcribed(audio, artifact, config, context);
  if (!before) return std::unexpected(std::move(before.error()));

  const auto started = std::chrono::steady_clock::now();
  const std::string label = text::to_valid_utf8(audio.string());
  const markdown::Frontmatter& original = artifact.frontmatter;
  const PipelineServices& pipeline = services;
  if (report) report(1);
  const fs::path speaker_audio = artifact.recorded_audio ? *artifact.recorded_audio : audio;
  SpeakerStageOutcome speakers = speaker_stage(artifact.transcript, speaker_audio, config, label, false, diarizer);
  AttributionStageOutcome attribution = attribute_stage(true, speakers, speaker_audio, config, original.attendees,
                                                        original.source, pipeline,
                                                        services.attribution_engines ? *services.attribution_engines
                                                                                     : default_attribution_engines());
  const std::string summary_transcript = summary_transcript_for(speakers, attribution);
  const std::uint64_t speakers_ms = millis_since(started);

  const std::vector<fs::path> screenshots = screenshots_for(audio);
  const SummaryRun summary =
      run_summary({summary_transcript, label, artifact.note, original, screenshots, false, 0}, config, context, report,
                  services);

  const std::vector<std::string> normalised = normalize_attendees_with_speaker_map(
      merge_attendees(original.attendees, summary.slots.participants), attribution.attribution.attributions,
      pipeline.attendee_name ? pipeline.attendee_name
                             : [](std::string_view t) -> std::optional<std::string> {
                                 return std::string(text::trim_white_space(t));
                               });
  const std::uint64_t raw_labels = speakers.speakers;
  const std::size_t listed = original.attendees.size();
  StructureOutcome structured = structure(
      {original.title, context.extraction_text, config, attribution.attribution.attributions, normalised,
       original.tags, summary.slots.action_items, summary.slots.decisions, summary.slots.intents,
       [&](std::vector<markdown::ActionItem> items, std::vector<markdown::Intent> intents) {
         Withheld out;
         out.warning = withhold_assignees_on_collapse(items, intents, true, raw_labels, attribution.rendered_labels,
                                                      listed, raw_labels);
         out.action_items = std::move(items);
         out.intents = std::move(intents);
         return out;
       }});
  TitleRequest title{original.title, context.explicit_title, original.calendar_event, summary.slots.formatted_summary,
                     summary.slots.summary, structured.entities, summary.gateway};
  TitleGeneration generation =
      services.refine_title ? decide_title(title, config, TitleRefiner(services.refine_title)) : decide_title(title, config);

  markdown::Frontmatter fm = original;
  const auto health = merge_recording_health(speakers.health, original.recording_health);
  fm.processing_warnings = collect_warnings(summary, structured.withheld, speakers, health, config);
  fm.status = status_for(fm.processing_warnings, !summary.attempted);
  fm.summarization = pellum_ai_health(summary.gateway, summary.slots.formatted_summary.has_value(), summary.model_hint);
  fm.attendees = confirmed_for_note(pipeline, original.attendees, normalised, attribution.attribution.attributions);
  fm.people = structured.people;
  fm.entities = structured.entities;
  fm.action_items = structured.action_items;
  fm.decisions = structured.decisions;
  fm.intents = structured.intents;
  fm.speaker_map = attribution.attribution.attributions;
  fm.name_corrections = attribution.corrections;
  fm.recording_health = health;

  std::optional<std::string_view> formatted;
  if (summary.slots.formatted_summary) formatted = *summary.slots.formatted_summary;
  std::optional<std::string_view> notes;
  if (context.user_notes) notes = *context.user_notes;
  const markdown::RenderInput render{fm, attribution.transcript, formatted, notes, before->retry_audio, false};
  auto written = rewrite_note_waiting(artifact.note, render, before->text);
  if (!written) return std::unexpected(OrvaneError(written.error()));
  if (summary.slots.summary) clean_screen_context(audio, config, context, pipeline);

  // From here on the note may carry a new name: every later step uses it.
  NoteHandle note{written->path, written->title};
  apply_title_generation(written->path, note, fm, std::move(generation), label);
  if (report) report(3);
  if (!summary.slots.formatted_summary && summary.failure)
    summary_retry::note_pipeline_failure(note.path, summary.failure->code);
  emit_insights(summary, note.path, fm.attendees, pipeline);
  append_backlink(note.path, config, pipeline);
  std::string snapshot;
  if (auto read = markdown::read_stable_active_markdown(note.path, before->root)) snapshot = std::move(read->text);

  logging::log_step("notes_first", label, millis_since(started),
                    nlohmann::json{{"speakers_ms", speakers_ms},
                                   {"summary_ms", summary.ms},
                                   {"speaker_pass", speakers.ml_pass ? "ml" : "stems"},
                                   {"speakers", speakers.speakers}});

  NotesFirst out;
  out.written = std::move(*written);
  out.written.path = note.path;
  out.written.title = note.title;
  SpeakerPassInput& pass = out.pass;
  pass.config = config;
  pass.note_path = note.path;
  pass.log_file = label;
  pass.audio_path = speaker_audio;
  pass.raw_transcript = artifact.transcript;
  pass.frontmatter = std::move(fm);
  pass.written_text = std::move(snapshot);
  pass.speakers = std::move(speakers);
  pass.attribution = std::move(attribution);
  pass.action_items = std::move(structured.action_items);
  pass.decisions = std::move(structured.decisions);
  pass.intents = std::move(structured.intents);
  pass.attendees = normalised;
  pass.source = original.source;
  pass.summary = summary.slots.formatted_summary;
  pass.user_notes = context.user_notes;
  pass.retry_audio = before->retry_audio;
  return out;
}

NotesFirstOutcome enrich(const fs::path& audio, const TranscriptArtifact& artifact, const Config& config,
                         const EnrichContext& context, const EnrichProgress& report, const PipelineServices& services) {
  if (services.diarizer)
    return enrich_notes_first_with(audio, artifact, config, context, report, *services.diarizer, services);
  DiarizeEngine engine;
  return enrich_notes_first_with(audio, artifact, config, context, report, engine, services);
}

}  // namespace orvane::pipeline::notes_first
