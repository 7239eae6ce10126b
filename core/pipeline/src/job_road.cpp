// The job worker's road: the capture is transcribed into a transcript note at once,
// and the later stages complete that note in place, but only while it still holds
// exactly what the transcription wrote. Without waiting speakers (the classic
// enrichment) the full diarization runs and every after-write step happens at once;
// with them (notes-first) the fast stem pass runs and the slower one is left for the
// deferred speaker pass.
#include "job_road_stages.hpp"

#include <spdlog/logger.h>

#include <fmt/format.h>

#include "busy_lock.hpp"
#include "enrich_steps.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "summary_retry.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/names.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/attribution_records.hpp"
#include "orvane/storage/sealed_audio/authorized_audio.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/pipeline/notes_first.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "patient_rewrite.hpp"
#include "pipeline_transcription.hpp"
#include "structure.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/passive_learning.hpp"
#include "orvane/speakers/voice_sidecar.hpp"
#include "orvane/storage/process_trace.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline::job_road {

namespace fs = std::filesystem;
using note::markdown::ContentType;
using namespace enrich_steps;

namespace {

OrvaneError rejected(std::string_view reason) { return OrvaneError(storage::authorized_input_rejected(reason)); }

bool blank(const std::optional<std::string>& text) {
  return !text || base::text::trim_white_space(base::text::to_valid_utf8(*text)).empty();
}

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

bool classic(const MeetingRun& run) { return !run.schedule->speakers_wait; }

const TranscriptArtifact& artifact_of(const MeetingRun& run) { return *run.transcript_note; }

EnrichContext context_of(const MeetingRun& run) {
  EnrichContext context;
  context.user_notes = run.capture.user_notes;
  context.extraction_text = run.extraction_text;
  context.explicit_title = run.title;
  context.screen_session = run.screen_session;
  context.summary_template = run.note_template;
  return context;
}

// Stage numbers as enrichment reports them: 1 speakers, 2 summary, 3 saving.
EnrichProgress reporter_of(const MeetingRun& run) {
  return [&run](int stage) {
    static constexpr PipelineStage stages[] = {PipelineStage::Diarizing, PipelineStage::Summarizing,
                                               PipelineStage::Saving};
    if (stage >= 1 && stage <= 3) run.report_stage(stages[stage - 1]);
  };
}

// The attributed transcript with the vocabulary's spellings corrected (meetings only).
CorrectedText corrected_spellings(std::string transcript, bool meeting) {
  CorrectedText out{std::move(transcript), {}};
  if (!meeting) return out;
  auto store = transcribe::vocabulary::load();
  if (!store || store->entries.empty()) return out;
  return correct_vocabulary_spellings(out.text, *store);
}

// The full diarization and attribution of the classic road.
void identify_speakers(MeetingRun& run, SpeakerDiarizer& diarizer, const PipelineServices& services) {
  const TranscriptArtifact& artifact = artifact_of(run);
  const note::markdown::Frontmatter& fm = artifact.frontmatter;
  const config::Config& config = run.config;
  const bool meeting = fm.type == ContentType::Meeting;
  run.speaker_audio = artifact.recorded_audio ? *artifact.recorded_audio : run.audio;
  if (config.diarization.engine != "none" && meeting) {
    run.report_stage(PipelineStage::Diarizing);
    run.speakers = speaker_stage(artifact.transcript, run.speaker_audio, config, run.label, true, diarizer);
  } else {
    run.speakers.transcript = artifact.transcript;
  }
  const auto started = std::chrono::steady_clock::now();
  AttributionRequest request;
  request.recording_audio = run.speaker_audio;
  request.evidence_audio = run.speaker_audio;
  request.has_stems = meeting;
  request.no_diarization = !meeting;
  request.source_label = fm.source;
  request.roster_attendees = fm.attendees;
  request.mapping_attendees = fm.attendees;
  request.num_speakers = run.speakers.speakers;
  request.diarization_from_stems = run.speakers.diarization_from_stems;
  request.ml_bleed_degraded = run.speakers.ml_bleed_degraded;
  request.diarization = run.speakers.diarization ? &*run.speakers.diarization : nullptr;
  request.transcript = run.speakers.transcript;
  run.attributed.attribution = attribute_meeting_speakers(
      request, config, services.attribution_engines ? *services.attribution_engines : default_attribution_engines());
  run.attributed.elapsed_ms = millis_since(started);
  run.attributed.rendered_labels = count_non_unknown_labels(run.attributed.attribution.rendered_labels);
}

bool busy(const MarkdownError& error) {
  return std::holds_alternative<MarkdownError::ConcurrentModification>(error.value);
}

// In the order the steps depend on each other, under the note's lock so no other change
// to the note interleaves. A lock someone else keeps past the wait no longer fails a job
// whose note is written: the retry entry, the logs, voice learning and insights still
// happen; what writes beside the note or copies it is skipped and said so.
StageResult classic_after_write(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  const fs::path& note = run.written.path;
  const note::markdown::Frontmatter& fm = run.frontmatter;
  const bool meeting = fm.type == ContentType::Meeting;
  const auto lock = retry_while_busy([&] { return note::MeetingMutation::existing(note); });
  if (!lock && !busy(lock.error())) return std::unexpected(OrvaneError(lock.error()));
  if (!lock)
    log()->warn("note stayed locked after enrichment; skipped the embeddings, daily-note backlink, vault copy and "
                "knowledge update output={}",
                base::text::to_valid_utf8(note.string()));
  if (!run.summary.slots.formatted_summary && run.summary.failure)
    pipeline::summary_retry::note_pipeline_failure(note, run.summary.failure->code);
  const auto& diarization = run.speakers.diarization;
  const AttributionOutcome& a = run.attributed.attribution;
  if (meeting)
    log_attribution_decision(run.audio, note, run.attributed.elapsed_ms,
                             AttributionDecision{a.self_attribution, a.source_label, a.rendered_labels, a.voice_matches,
                                                 a.attributions, run.speakers.speakers,
                                                 run.speakers.diarization_from_stems});
  if (lock && config.voice.store_meeting_embeddings && diarization && !diarization->speaker_embeddings.empty())
    speakers::voice::save_meeting_embeddings(note, std::string(speakers::diarize::embedding_model_for_config(config.diarization).model_id),
                                   diarization->speaker_embeddings, diarization->speaker_speech);
  if (meeting) {
    const std::vector<speakers::diarize::SpeakerSegment> none;
    speakers::active_speaker::learn_after_meeting(config, note, run.speaker_audio, run.speakers.diarization_from_stems,
                                        a.attributions, a.ui_matches, diarization ? diarization->segments : none);
  }
  emit_insights(run, services);
  if (lock) {
    append_backlink(run, services);
    sync_vault(run, services);
    update_knowledge(run, services);
  }
  services.after_write.run_others(run);
  return {};
}

// Whether the note, on the notes-first road, takes the classic one instead; refuses
// what only the typed authorized entry point may enrich.
StageResult choose_enrichment(MeetingRun& run) {
  if (classic(run)) return {};
  if (!notes_first::takes_classic_road(run.audio, artifact_of(run), run.config)) return {};
  if (storage::is_capability_path(run.audio))
    return std::unexpected(rejected("private audio tokens require the typed authorized entry point"));
  if (artifact_of(run).capability)
    return std::unexpected(rejected("authorized transcript requires the retained capability at enrichment"));
  run.schedule = &job_road_schedule;
  run.entry_capability.reset();
  return {};
}

StageResult read_note_as_transcribed(MeetingRun& run) {
  auto before = note_as_transcribed(run.audio, artifact_of(run), run.config, context_of(run));
  if (!before) return std::unexpected(std::move(before.error()));
  run.meetings_root = std::move(before->root);
  run.transcribed_text = std::move(before->text);
  run.retry_audio = std::move(before->retry_audio);
  return {};
}

}  // namespace

// The allowed-directory check comes before anything is read, and every read after it
// goes to the path it checked.
StageResult admit(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  const CaptureContext& context = run.capture;
  run.label = base::text::to_valid_utf8(run.audio.string());
  auto checked = admit_plain_audio_path(run.audio, config);
  if (!checked) return std::unexpected(checked.error());
  run.admitted = *checked;
  auto metadata = private_audio_metadata(run.admitted);
  if (!metadata) return std::unexpected(OrvaneError(metadata.error()));
  if (metadata->size == 0) return std::unexpected(OrvaneError(TranscribeError{TranscribeError::EmptyAudio{}}));
  run.metadata = *metadata;

  if (context.sidecar && context.sidecar->captured_at) {
    run.date = *context.sidecar->captured_at;
  } else if (context.recording_start) {
    run.date = *context.recording_start;
  } else if (metadata->modified) {
    run.date = base::timefmt::to_local(*metadata->modified);
  } else {
    run.date = base::timefmt::to_local(services.clock.now());
  }

  if (run.type == ContentType::Meeting) {
    if (context.calendar_event) {
      run.event_attendees = context.calendar_event->attendees;
      run.event_title = context.calendar_event->title;
    } else if (services.events_overlapping) {
      const std::vector<calendar::CalendarEvent> events = services.events_overlapping(run.date);
      run.event = select_calendar_event(events, run.title);
      if (run.event) {
        run.event_attendees = run.event->attendees;
        run.event_title = run.event->title;
      }
    }
  }
  run.hints = build_decode_hints({run.title, run.event_title, context.context_text, run.event_attendees,
                                  &config.identity, vocabulary_hint_candidates()});
  return {};
}

// Transcription, then the transcript note: written, or the existing note rewritten in
// place. Nothing is written when a step before the write fails.
StageResult transcribe(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  const CaptureContext& context = run.capture;
  auto input = resolve_native_call_input(run.admitted, std::nullopt, true);
  if (!input) return std::unexpected(OrvaneError(input.error()));
  std::optional<note::markdown::RecordingHealth> stem_health;
  if (const auto* stem = std::get_if<SurvivingStem>(&*input)) stem_health = stem->health;

  const auto started = std::chrono::steady_clock::now();
  run.hints.progress = run.audio_progress;
  auto transcribed =
      transcribe_reusing_live_text(*input, run.admitted, nullptr, run.type, config, run.hints, run.label, services);
  if (!transcribed) return std::unexpected(OrvaneError(transcribed.error()));
  run.transcription_ms = millis_since(started);
  storage::process_trace::stage("transcribe.done");

  std::string transcript = std::move(transcribed->text);
  if (!context.paused_spans.empty()) transcript = capture::continuation::mark_pauses(transcript, context.paused_spans);
  transcript = cut_at_call_end(std::move(transcript), run.date, context.call_end, run.label).transcript;
  storage::process_trace::stage("pipeline.write.start");

  const std::optional<note::markdown::RecordingHealth> health = merge_recording_health(stem_health, context.capture_health);
  if (blank(context.user_notes) && !run.write_into && is_no_speech(transcript, health, config.transcription.min_words))
    return std::unexpected(
        OrvaneError(TranscribeError{TranscribeError::NothingToTranscribe{NothingToTranscribeReason::NoSpeech}}));

  TranscriptArtifactInput write;
  write.audio = run.admitted;
  write.type = run.type;
  write.title = run.title;
  write.context = context;
  write.context.capture_health = health;
  write.context.recording_start = run.date;
  write.existing_note = run.write_into;
  write.matched_event = std::move(run.event);
  write.transcript = std::move(transcript);
  write.stats = transcribed->stats;
  write.transcription_ms = run.transcription_ms;
  auto written = write_transcript_artifact(std::move(write), config, services);
  if (!written) {
    storage::process_trace::stage_with_extra("pipeline.write.error", {{"error", written.error().text()}});
    return std::unexpected(written.error());
  }
  storage::process_trace::stage("pipeline.write.done");
  run.written = written->written;
  run.empty = written->frontmatter.status == note::markdown::OutputStatus::NoSpeech;
  run.transcript_note = std::make_shared<const TranscriptArtifact>(std::move(*written));
  return {};
}

StageResult speakers(MeetingRun& run, const PipelineServices& services) {
  if (auto chosen = choose_enrichment(run); !chosen) return chosen;
  const TranscriptArtifact& artifact = artifact_of(run);
  const config::Config& config = run.config;
  run.label = base::text::to_valid_utf8(run.audio.string());
  DiarizeEngine engine;
  SpeakerDiarizer& diarizer = services.diarizer ? *services.diarizer : engine;
  if (classic(run)) {
    if (auto refused = capability_disagreement(artifact, run.entry_capability))
      return std::unexpected(std::move(*refused));
    if (artifact.frontmatter.status == note::markdown::OutputStatus::NoSpeech) {
      // Nothing to enrich: the transcript note is the note.
      run.report_stage(PipelineStage::Saving);
      run.written = artifact.written;
      run.stage = jobs::RunStage::Done;
      return {};
    }
    if (auto read = read_note_as_transcribed(run); !read) return read;
    identify_speakers(run, diarizer, services);
    run.screenshots = screenshots_for(run.audio);
    CorrectedText corrected = corrected_spellings(run.attributed.attribution.transcript,
                                                  artifact.frontmatter.type == ContentType::Meeting);
    run.transcript = std::move(corrected.text);
    run.summary_input =
        transcript_for_summary(run.transcript, run.attributed.attribution.attributions, run.speakers.diarized);
    return {};
  }
  if (auto read = read_note_as_transcribed(run); !read) return read;
  run.started = std::chrono::steady_clock::now();
  run.report_stage(PipelineStage::Diarizing);
  run.speaker_audio = artifact.recorded_audio ? *artifact.recorded_audio : run.audio;
  run.speakers = speaker_stage(artifact.transcript, run.speaker_audio, config, run.label, false, diarizer);
  run.attributed = attribute_stage(true, run.speakers, run.speaker_audio, config, artifact.frontmatter.attendees,
                                   artifact.frontmatter.source, {},
                                   services.attribution_engines ? *services.attribution_engines
                                                                : default_attribution_engines());
  run.summary_input = summary_transcript_for(run.speakers, run.attributed);
  run.transcript = run.attributed.transcript;
  run.speakers_ms = millis_since(run.started);
  run.screenshots = screenshots_for(run.audio);
  return {};
}

StageResult summarize(MeetingRun& run, const PipelineServices& services) {
  const TranscriptArtifact& artifact = artifact_of(run);
  const bool full = classic(run);
  run.summary = run_summary({run.summary_input, run.label, artifact.note, artifact.frontmatter, run.screenshots, full,
                             full ? run.transcript.size() : 0},
                            run.config, context_of(run), reporter_of(run), services);
  return {};
}

// Attendees, names, items, entity links, the title and the front matter the note is
// rewritten with.
StageResult structure(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  const note::markdown::Frontmatter& original = artifact_of(run).frontmatter;
  const bool meeting = original.type == ContentType::Meeting;
  const std::vector<note::markdown::SpeakerAttribution>& attributions = run.attributed.attribution.attributions;
  const SummarySlots& slots = run.summary.slots;
  run.normalised_attendees = normalize_attendees_with_speaker_map(
      merge_attendees(original.attendees, slots.participants), attributions,
      note::normalize_attendee);
  run.attendees = confirmed_for_note(original.attendees, run.normalised_attendees, attributions);

  std::vector<note::markdown::NameCorrection> name_corrections;
  if (!classic(run)) {
    name_corrections = run.attributed.corrections;
  } else if (meeting && config.transcription.name_correction != config::NameCorrectionMode::Off) {
    const auto vocabulary = load_vocabulary_for_decode_hints();
    auto names = correct_names_in_transcript(run.transcript, run.normalised_attendees, run.attendees, config,
                                             vocabulary.value_or(std::vector<transcribe::vocabulary::VocabularyEntry>{}));
    run.transcript = std::move(names.text);
    name_corrections = std::move(names.corrections);
  }

  const std::uint64_t raw_labels = run.speakers.speakers;
  const std::size_t listed = original.attendees.size();
  const std::size_t resolved = run.attributed.rendered_labels;
  const auto started = std::chrono::steady_clock::now();
  notes_first::StructureOutcome structured = notes_first::structure(
      {original.title, run.extraction_text, config, attributions, run.normalised_attendees, original.tags,
       slots.action_items, slots.decisions, slots.intents,
       [&](std::vector<note::markdown::ActionItem> items, std::vector<note::markdown::Intent> intents) {
         notes_first::Withheld out;
         out.warning = withhold_assignees_on_collapse(items, intents, meeting, raw_labels, resolved, listed, raw_labels);
         out.action_items = std::move(items);
         out.intents = std::move(intents);
         return out;
       }});
  if (classic(run)) {
    const nlohmann::json extra = {{"people", structured.entities.people.size()},
                                  {"projects", structured.entities.projects.size()}};
    const bool none = structured.entities.people.empty() && structured.entities.projects.empty();
    log_structured_llm_step("entity_extract", run.label, started,
                            {run.summary.model_hint, &extra, slots.summary ? "ok" : none ? "empty" : "fallback",
                             run.transcript.size(), entity_links_json_len(structured.entities)});
  }

  TitleRequest title{original.title, run.title, original.calendar_event, slots.formatted_summary, slots.summary,
                     structured.entities, run.summary.gateway};
  run.title_generation = services.summarizer.refine_title ? decide_title(title, config, TitleRefiner(services.summarizer.refine_title))
                                               : decide_title(title, config);

  note::markdown::Frontmatter& fm = run.frontmatter;
  fm = original;
  const auto health = merge_recording_health(run.speakers.health, original.recording_health);
  fm.processing_warnings = collect_warnings(run.summary, structured.withheld, run.speakers, health, config, services.messages);
  fm.status = status_for(fm.processing_warnings, classic(run) ? run.summary.engine == "none" : !run.summary.attempted);
  fm.summarization =
      pellum_ai_health(run.summary.gateway, slots.formatted_summary.has_value(), run.summary.model_hint);
  fm.attendees = run.attendees;
  fm.people = std::move(structured.people);
  fm.entities = std::move(structured.entities);
  fm.action_items = std::move(structured.action_items);
  fm.decisions = std::move(structured.decisions);
  fm.intents = std::move(structured.intents);
  fm.speaker_map = attributions;
  fm.name_corrections = std::move(name_corrections);
  fm.recording_health = health;
  return {};
}

// The note is rewritten only while it still holds what the transcription wrote.
StageResult write(MeetingRun& run, const PipelineServices& services) {
  std::optional<std::string_view> formatted;
  if (run.summary.slots.formatted_summary) formatted = *run.summary.slots.formatted_summary;
  std::optional<std::string_view> notes;
  if (run.capture.user_notes) notes = *run.capture.user_notes;
  const note::markdown::RenderInput render{run.frontmatter, run.transcript, formatted, notes, run.retry_audio, false};
  auto written = rewrite_note_waiting(artifact_of(run).note, render, run.transcribed_text);
  if (!written) return std::unexpected(OrvaneError(written.error()));
  run.written = std::move(*written);
  if (run.summary.slots.summary) clean_screen_context(run, services);
  if (classic(run)) run.report_stage(PipelineStage::Saving);
  return {};
}

// From here on the note may carry a new name: every later step uses it.
StageResult after_write(MeetingRun& run, const PipelineServices& services) {
  NoteHandle note{run.written.path, run.written.title};
  apply_title_generation(run.written.path, note, run.frontmatter, std::move(run.title_generation), run.label);
  run.written.path = note.path;
  run.written.title = note.title;
  if (classic(run)) return classic_after_write(run, services);

  const config::Config& config = run.config;
  run.report_stage(PipelineStage::Saving);
  if (!run.summary.slots.formatted_summary && run.summary.failure)
    pipeline::summary_retry::note_pipeline_failure(note.path, run.summary.failure->code);
  emit_insights(run, services);
  append_backlink(run, services);
  std::string snapshot;
  if (auto read = note::markdown::read_stable_active_markdown(note.path, run.meetings_root)) snapshot = std::move(read->text);

  base::logging::log_step("notes_first", run.label, millis_since(run.started),
                    nlohmann::json{{"speakers_ms", run.speakers_ms},
                                   {"summary_ms", run.summary.ms},
                                   {"speaker_pass", run.speakers.ml_pass ? "ml" : "stems"},
                                   {"speakers", run.speakers.speakers}});

  const TranscriptArtifact& artifact = artifact_of(run);
  SpeakerPassInput& pass = run.pass.emplace();
  pass.config = config;
  pass.note_path = note.path;
  pass.log_file = run.label;
  pass.audio_path = run.speaker_audio;
  pass.raw_transcript = artifact.transcript;
  pass.frontmatter = run.frontmatter;
  pass.written_text = std::move(snapshot);
  pass.speakers = run.speakers;
  pass.attribution = run.attributed;
  pass.action_items = run.frontmatter.action_items;
  pass.decisions = run.frontmatter.decisions;
  pass.intents = run.frontmatter.intents;
  pass.attendees = run.normalised_attendees;
  pass.source = artifact.frontmatter.source;
  pass.summary = run.summary.slots.formatted_summary;
  pass.user_notes = run.capture.user_notes;
  pass.retry_audio = run.retry_audio;
  return {};
}

// The slower speaker pass on the note the quick enrichment published, once the worker
// is idle.
StageResult speaker_pass(MeetingRun& run, const PipelineServices& services) {
  if (!run.pass) return {};
  const config::Config& config = run.pass->config;
  RefinementServices refinement = default_refinement_services();
  if (services.attribution_engines) refinement.engines = *services.attribution_engines;
  refinement.merge_recording_health = [](const auto& older, const auto& newer) {
    return merge_recording_health(newer, older);
  };
  // The pass rewrites the note with its own front matter and transcript: the hooks see
  // the note as the pass left it.
  const auto as_refined = [&config](const fs::path& note, const note::markdown::Frontmatter* fm, std::string_view text) {
    MeetingRun view{.config = config};
    view.written.path = note;
    if (fm) view.frontmatter = *fm;
    view.transcript = std::string(text);
    return view;
  };
  const AfterWriteHooks& after = services.after_write;
  if (after.has(hooks::vault_sync))
    refinement.vault_sync = [&](const fs::path& note) -> std::expected<std::optional<fs::path>, ServiceError> {
      auto answer = after.call(hooks::vault_sync, as_refined(note, nullptr, {}));
      if (!answer) return std::unexpected(answer.error());
      return answer->copied_to;
    };
  if (after.has(hooks::knowledge_update))
    refinement.knowledge_update = [&](const fs::path& note, const note::markdown::Frontmatter& fm,
                                      std::string_view text) -> std::expected<KnowledgeFacts, ServiceError> {
      auto answer = after.call(hooks::knowledge_update, as_refined(note, &fm, text));
      if (!answer) return std::unexpected(answer.error());
      return answer->facts.value_or(KnowledgeFacts{});
    };
  DiarizeEngine engine;
  SpeakerDiarizer& diarizer = services.diarizer ? *services.diarizer : engine;
  run.refinement = refine_speakers(std::move(*run.pass), diarizer, refinement);
  run.pass.reset();
  after.run_others(run);
  return {};
}

}  // namespace orvane::pipeline::job_road
