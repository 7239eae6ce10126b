#include "one_shot_stages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/events/log.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "summary_retry.hpp"
#include "orvane/note/written_events.hpp"
#include "orvane/note/names.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/attribution_records.hpp"
#include "orvane/storage/sealed_audio/authorized_audio.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "pipeline_transcription.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "orvane/pipeline/titles.hpp"
#include "orvane/pipeline/transcript_artifact.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "warnings.hpp"
#include "orvane/speakers/calendar_roster.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/passive_learning.hpp"
#include "orvane/speakers/voice_sidecar.hpp"
#include "orvane/storage/process_trace.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "orvane/summarize/orchestrate.hpp"
#include "orvane/summarize/provider_clients.hpp"
#include "enrich_steps.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/self_introduction.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;
using note::markdown::OutputStatus;
using Clock = std::chrono::steady_clock;

std::string_view type_name(ContentType type) {
  switch (type) {
    case ContentType::Meeting: return "Meeting";
    case ContentType::Memo: return "Memo";
    case ContentType::Dictation: return "Dictation";
    case ContentType::Note: return "Note";
  }
  return "Meeting";
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::expected<void, IoError> remove_children(int dir) {
  DIR* stream = ::fdopendir(::dup(dir));
  if (!stream) return std::unexpected(IoError::from_errno(errno));
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(std::string(name), S_ISDIR(st.st_mode));
  }
  ::closedir(stream);
  for (const auto& [name, is_dir] : entries) {
    if (is_dir) {
      const int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return std::unexpected(IoError::from_errno(errno));
      auto inner = remove_children(child);
      ::close(child);
      if (!inner) return inner;
    }
    if (::unlinkat(dir, name.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

// The call application the current recording names, for a meeting.
std::optional<std::string> call_app_of(const MeetingRun& run) {
  if (!run.meeting()) return std::nullopt;
  const std::optional<std::string> name = jobs::session_notes::recording_call_app();
  if (!name) return std::nullopt;
  return config::call_apps::canonical_call_app(*name);
}

CorrectedText corrected_names(const MeetingRun& run, const std::string& transcript,
                              const std::vector<std::string>& attendees, const std::vector<std::string>& confirmed) {
  if (!run.meeting() || run.config.transcription.name_correction == config::NameCorrectionMode::Off)
    return {transcript, {}};
  const auto vocabulary = load_vocabulary_for_decode_hints();
  return correct_names_in_transcript(transcript, attendees, confirmed, run.config,
                                     vocabulary.value_or(std::vector<transcribe::vocabulary::VocabularyEntry>{}));
}

}  // namespace

std::string_view stage_text(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::Transcribing: return "Transcribing...";
    case PipelineStage::Diarizing: return "Identifying speakers...";
    case PipelineStage::Summarizing: return "Generating summary...";
    case PipelineStage::Saving: return "Saving...";
  }
  return "";
}

std::expected<void, IoError> remove_tree_no_follow(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  const int parent_fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return std::unexpected(IoError::from_errno(errno));
  const std::string name = dir.filename().string();
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ::close(parent_fd);
    return std::unexpected(IoError::from_errno(err));
  }
  auto children = remove_children(fd);
  ::close(fd);
  if (children && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0)
    children = std::unexpected(IoError::from_errno(errno));
  ::close(parent_fd);
  return children;
}

namespace one_shot {

// Admission. Private audio comes only with its handle; a plain path is checked against
// the allowed folders before anything reads it.
StageResult admit(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  run.route = summarize::cloud_notes::resolve_new(config, run.type);
  run.summary.engine = effective_summary_engine(config, run.route.gateway.has_value());
  if (run.sidecar.private_audio) {
    run.format_hint = run.sidecar.private_audio->format_hint;
    auto admitted = storage::authorize_private_audio(std::move(run.sidecar.private_audio->audio));
    run.sidecar.private_audio.reset();
    if (!admitted) return std::unexpected(admitted.error());
    run.authorized.emplace(std::move(*admitted));
    run.admitted = run.authorized->path;
    run.label = "authorized-audio";
  } else {
    auto checked = admit_plain_audio_path(run.audio, config);
    if (!checked) return std::unexpected(checked.error());
    run.admitted = *checked;
    run.label = base::text::to_valid_utf8(run.audio.string());
  }
  run.started = Clock::now();
  log()->info("starting pipeline file={} content_type={}", run.label, type_name(run.type));

  auto metadata = private_audio_metadata(run.admitted);
  if (!metadata) return std::unexpected(OrvaneError(metadata.error()));
  if (!run.authorized && metadata->size == 0)
    return std::unexpected(OrvaneError(TranscribeError{TranscribeError::EmptyAudio{}}));
  run.metadata = *metadata;
  const CaptureDetails details = run.sidecar.details.value_or(CaptureDetails{});
  run.date = infer_recording_date(details.captured_at, std::nullopt,
                                  AudioMetadata{std::nullopt, metadata->modified, metadata->size},
                                  services.clock.now());

  // The notes typed for the current recording and its pre-meeting context.
  run.user_notes = jobs::session_notes::read_notes();
  run.pre_context = jobs::session_notes::read_context();

  if (run.meeting() && services.events_overlapping) {
    const std::vector<calendar::CalendarEvent> events = services.events_overlapping(run.date);
    run.event = select_calendar_event(events, run.title);
  }
  if (run.event) {
    run.event_attendees = run.event->attendees;
    run.event_title = run.event->title;
  }
  run.hints = build_decode_hints({run.title, run.event_title, run.pre_context, run.event_attendees, &config.identity,
                                  vocabulary_hint_candidates()});
  return {};
}

StageResult transcribe(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  run.report_stage(PipelineStage::Transcribing);
  std::expected<PipelineAudio, TranscribeError> resolved =
      run.authorized ? std::expected<PipelineAudio, TranscribeError>(NotNativeCall{})
                     : resolve_native_call_input(run.admitted, run.format_hint, false);
  if (!resolved) return std::unexpected(OrvaneError(resolved.error()));
  PipelineAudio& input = *resolved;
  if (const auto* stem = std::get_if<SurvivingStem>(&input)) {
    run.health = stem->health;
    run.speaker_input = stem->stem;
  }
  log()->info("transcribing audio step=transcribe file={}", run.label);
  const auto transcription_started = Clock::now();
  run.hints.progress = run.audio_progress;
  auto transcribed = transcribe_reusing_live_text(input, run.admitted, run.authorized ? &*run.authorized : nullptr,
                                                  run.type, config, run.hints, run.label, services);
  if (!transcribed) return std::unexpected(OrvaneError(transcribed.error()));
  storage::process_trace::stage("transcribe.done");
  OneShotSeam::reach("transcribed");
  run.transcript = std::move(transcribed->text);
  run.stats = transcribed->stats;
  if (run.meeting())
    run.transcript = normalize_transcript_for_self_name_participant(run.transcript, run.event_attendees, config.identity);
  const std::size_t words = base::text::split_white_space(base::text::to_valid_utf8(run.transcript)).size();
  const std::string diagnosis = run.stats.diagnosis();
  log()->info("transcription complete step=transcribe words={} diagnosis={}", words, diagnosis);
  base::logging::log_step("transcribe", run.label, millis_since(transcription_started),
                    {{"words", words}, {"diagnosis", diagnosis}});

  run.status = run.summary.engine == "none" ? OutputStatus::TranscriptOnly : OutputStatus::Complete;
  if (words < config.transcription.min_words) {
    log()->warn("below minimum word threshold — marking as no-speech words={} min={} diagnosis={}", words,
                config.transcription.min_words, diagnosis);
    run.status = OutputStatus::NoSpeech;
    run.no_speech_diagnosis = diagnosis;
  }
  return {};
}

// The stage reads the surviving stem, else the capture (the stems beside a native call
// are found from it); private audio is diarized from its capability.
StageResult speakers(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  run.speaker_audio = run.speaker_input.value_or(run.admitted);
  run.speakers.transcript = run.transcript;
  if (run.meeting() && config.diarization.engine != "none" && services.diarizer) {
    run.report_stage(PipelineStage::Diarizing);
    log()->info("running speaker diarization step=diarize");
    run.speakers = speaker_stage(run.transcript, run.speaker_audio, config, run.label, true, *services.diarizer);
    // Collapsed or skipped runs carry no account of the capture.
    if (run.speakers.health) run.health = merge_recording_health(run.speakers.health, run.health);
    run.transcript = run.speakers.transcript;
  }

  if (auto suppression = should_suppress_transcript(run.transcript, run.health)) {
    log()->warn("all-noise suppression fired on process path — replacing transcript body step=transcribe diagnosis={}",
                suppression->reason);
    run.transcript = suppression->body;
    run.no_speech_diagnosis = suppression->reason;
    run.status = OutputStatus::NoSpeech;
    run.replaced = true;
  }

  // Attribution (for every content type); names are corrected later, once the
  // attendees the summary confirms are known.
  run.speakers.transcript = run.transcript;
  const AttributionEngines engines = services.attribution_engines ? *services.attribution_engines
                                                                   : default_attribution_engines();
  const CaptureDetails details = run.sidecar.details.value_or(CaptureDetails{});
  run.attributed = attribute_stage(false, run.speakers, run.speaker_audio, config, run.event_attendees, details.source,
                                   {.names = false, .spellings = run.meeting()}, engines);
  run.transcript = run.attributed.transcript;
  run.corrections = run.attributed.corrections;
  run.summary_input = transcript_for_summary(run.transcript, run.attributed.attribution.attributions,
                                             run.speakers.diarization_from_stems);
  return {};
}

// Screenshots are read for the summary here and removed only once a summarized note is
// safely written: a failed write or a summary retry still needs them.
StageResult summarize(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  if (!run.authorized) {
    const fs::path dir = capture::screen::screens_dir_for(run.admitted);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(dir, ec))) {
      run.screens_dir = dir;
      run.screenshots = capture::screen::list_screenshots(dir);
      if (!run.screenshots.empty()) log()->info("screen context screenshots found count={}", run.screenshots.size());
    }
  }
  run.summary.model_hint = summarize::summarization_model_hint(config, !run.screenshots.empty());

  run.summary.attempted = !run.replaced && run.summary.engine != "none";
  if (run.summary.attempted) {
    run.report_stage(PipelineStage::Summarizing);
    log()->info("generating summary step=summarize");
    std::optional<notes::templates::Template> note_template;
    if (run.sidecar.template_name) {
      if (auto resolved = notes::templates::TemplateResolver().resolve(*run.sidecar.template_name)) {
        note_template = std::move(*resolved);
      } else {
        log()->warn("template not found, summarizing without it template={} error={}", *run.sidecar.template_name,
                    resolved.error().text());
      }
    }
    summarize::SummaryRequest request{
        .transcript = run.summary_input,
        .user_notes = run.user_notes ? std::optional<std::string_view>(*run.user_notes) : std::nullopt,
        .screenshots = run.screenshots,
        .config = config,
        .summary_template = note_template ? &*note_template : nullptr,
        .label = run.label,
        .context = {},
        .roster = speakers::roster::CalendarRoster::from_attendees(run.event_attendees),
        .notes_gateway = run.route.gateway ? &*run.route.gateway : nullptr,
        .services = {},
    };
    summarize::SummaryReport report =
        services.summarizer.summarize ? services.summarizer.summarize(request) : summarize::summarize_with_roster_report(request);
    run.summary.gateway = std::move(report.gateway);
    run.summary.coverage = std::move(report.coverage);
    run.summary.failure = std::move(report.failure);
    if (report.summary)
      apply_summary(*report.summary, run.summary.coverage, run.summary.model_hint, run.label, true, run.summary.slots);
    OneShotSeam::reach("summarized");
  }
  if (!run.summary.slots.formatted_summary && run.summary.engine != "none") {
    const nlohmann::json none = nullptr;
    for (const char* step : {"action_items", "intent_extract"})
      log_structured_llm_step(step, run.label, Clock::now(),
                              {run.summary.model_hint, &none, "fallback", run.transcript.size(), 0});
  }
  return {};
}

// Attendees (the event's, with the people the summary named, then confirmed), items,
// entity links, the title, tags, warnings: the whole front matter.
StageResult structure(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  const std::vector<SpeakerAttribution>& attributions = run.attributed.attribution.attributions;
  if (run.event) log()->info("matched calendar event event={} attendees={}", run.event->title, join(run.event_attendees));
  const std::vector<std::string> merged = merge_attendees(run.event_attendees, run.summary.slots.participants);
  if (!merged.empty()) log()->info("merged attendee list attendees={}", join(merged));
  const std::vector<std::string> normalized =
      normalize_attendees_with_speaker_map(merged, attributions, note::normalize_attendee);
  run.attendees = confirmed_attendees(run.event_attendees, normalized, attributions);
  {
    CorrectedText named = corrected_names(run, run.transcript, normalized, run.attendees);
    run.transcript = std::move(named.text);
    run.corrections.insert(run.corrections.begin(), named.corrections.begin(), named.corrections.end());
  }

  std::vector<note::markdown::ActionItem> action_items = map_item_speakers(std::move(run.summary.slots.action_items), attributions);
  std::vector<note::markdown::Intent> intents = map_item_speakers(std::move(run.summary.slots.intents), attributions);
  std::vector<note::markdown::Decision> decisions = map_item_speakers(std::move(run.summary.slots.decisions), attributions);
  const std::optional<note::markdown::ProcessingWarning> withheld =
      withhold_assignees_on_collapse(action_items, intents, run.meeting(), run.speakers.speakers,
                                     run.attributed.rendered_labels, run.attendees.size(), run.speakers.speakers);

  note::markdown::Frontmatter& fm = run.frontmatter;
  fm.type = run.type;
  fm.date = run.date;
  fm.duration = duration_text(run.stats.audio_secs);
  const std::optional<std::string> calendar_title =
      run.status == OutputStatus::NoSpeech ? std::nullopt : run.event_title;
  std::string fallback_title;
  if (run.title) {
    fallback_title = *run.title;
  } else if (run.status == OutputStatus::NoSpeech) {
    fallback_title = std::string(untitled_recording);
  } else if (auto from_calendar = calendar_meeting_title(config, run.event_title)) {
    fallback_title = *from_calendar;
  } else {
    fallback_title = generate_title(run.transcript, run.pre_context);
  }
  fm.title = fallback_title;

  const auto entities_started = Clock::now();
  fm.entities = build_entity_links(
      {.title = fm.title,
       .context = run.pre_context ? std::optional<std::string_view>(*run.pre_context) : std::nullopt,
       .attendees = run.attendees,
       .action_items = action_items,
       .decisions = decisions,
       .intents = intents,
       .topics = {},
       .identity = &config.identity});
  for (const note::markdown::EntityRef& person : fm.entities.people) fm.people.push_back(person.label);
  {
    const std::size_t people = fm.entities.people.size(), projects = fm.entities.projects.size();
    const nlohmann::json extra = {{"people", people}, {"projects", projects}};
    const char* outcome = people + projects == 0 ? "empty" : run.summary.slots.summary ? "ok" : "fallback";
    log_structured_llm_step("entity_extract", run.label, entities_started,
                            {run.summary.model_hint, &extra, outcome, 0, entity_links_json_len(fm.entities)});
  }

  run.title_generation = decide_title(
      {fallback_title, run.title, calendar_title, run.summary.slots.formatted_summary, run.summary.slots.summary, fm.entities,
       run.summary.gateway},
      config,
      services.summarizer.refine_title ? TitleRefiner(services.summarizer.refine_title) : TitleRefiner(summaries_title));

  const bool has_details = run.sidecar.details.has_value();
  const CaptureDetails details = run.sidecar.details.value_or(CaptureDetails{});
  fm.source = details.source ? details.source : default_source(run.type);
  fm.tags = derive_structured_tags(run.type, fm.source, details.device, fm.entities, decisions, intents);

  std::vector<note::markdown::ProcessingWarning> warnings = detect_summarization_warnings(
      run.summary.slots.formatted_summary, run.summary.engine, config.summarization.agent_command,
      config.summarization.agent_timeout_secs, run.summary.attempted);
  if (auto coverage = detect_summary_coverage_warning(run.summary.coverage)) warnings.push_back(std::move(*coverage));
  name_summary_failure(warnings, run.summary.failure, services.messages,
                       summary_key_variable(config.summarization, run.summary.engine));
  if (withheld) warnings.push_back(*withheld);
  if (auto fallback = detect_engine_fallback_warning(config)) warnings.push_back(std::move(*fallback));
  if (auto silent = detect_silent_remote_stem_warning(!run.meeting(), run.health))
    warnings.push_back(std::move(*silent));
  if (run.status != OutputStatus::NoSpeech && !warnings.empty()) run.status = OutputStatus::Degraded;

  fm.status = run.status;
  fm.attendees = run.attendees;
  fm.calendar_event = run.event_title;
  fm.call_app = call_app_of(run);
  if (has_details) {
    fm.device = details.device;
    fm.captured_at = details.captured_at;
  }
  fm.recorded_by = config.identity.name;
  fm.context = run.pre_context;
  fm.template_slug = run.sidecar.template_name;
  fm.action_items = action_items;
  fm.decisions = decisions;
  fm.intents = intents;
  fm.speaker_map = attributions;
  fm.name_corrections = run.corrections;
  fm.recording_health = run.health;
  fm.summarization = pellum_ai_health(run.summary.gateway, run.summary.slots.formatted_summary.has_value(), run.summary.model_hint);
  fm.processing_warnings = warnings;
  if (run.status == OutputStatus::NoSpeech) fm.diagnosis = run.no_speech_diagnosis;
  return {};
}

// The note exists on disk only from here.
StageResult write(MeetingRun& run, const PipelineServices& services) {
  log()->info("writing markdown step=write");
  storage::process_trace::stage("pipeline.write.start");
  const auto write_started = Clock::now();
  std::optional<std::string_view> notes_view;
  if (run.user_notes) notes_view = *run.user_notes;
  std::optional<std::string_view> summary_view;
  if (run.summary.slots.formatted_summary) summary_view = *run.summary.slots.formatted_summary;
  std::optional<fs::path> retry_audio;
  if (!run.authorized) retry_audio = run.admitted;
  const note::markdown::RenderInput render{run.frontmatter, run.transcript, summary_view, notes_view, retry_audio, false};
  auto written = services.write_note ? services.write_note(render, run.config)
                                     : note::markdown::write_meeting_artifact(render, run.config);
  if (!written) {
    storage::process_trace::stage_with_extra("pipeline.write.error", {{"error", written.error().text()}});
    return std::unexpected(OrvaneError(written.error()));
  }
  run.written = std::move(*written);
  run.write_ms = millis_since(write_started);
  OneShotSeam::reach("written");
  return {};
}

// After the write nothing changes the result, except that the note may move: every
// step below uses its final path.
StageResult after_write(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  run.report_stage(PipelineStage::Saving);
  NoteHandle note{run.written.path, run.written.title};
  apply_title_generation(run.written.path, note, run.frontmatter, std::move(run.title_generation), run.label);
  run.written.path = note.path;
  run.written.title = note.title;
  const fs::path& path = run.written.path;
  const SpeakerStageOutcome& stage = run.speakers;
  const std::vector<SpeakerAttribution>& attributions = run.attributed.attribution.attributions;

  if (!run.summary.slots.formatted_summary && run.summary.failure)
    pipeline::summary_retry::note_pipeline_failure(path, run.summary.failure->code);
  if (run.summary.slots.formatted_summary && run.screens_dir && !config.screen_context.keep_after_summary) {
    if (remove_tree_no_follow(*run.screens_dir)) log()->info("screen captures cleaned up dir={}", run.screens_dir->string());
  }
  if (run.meeting()) {
    const auto& a = run.attributed.attribution;
    log_attribution_decision(run.admitted, path, run.attributed.elapsed_ms,
                             AttributionDecision{a.self_attribution, a.source_label, a.rendered_labels, a.voice_matches,
                                                 a.attributions, stage.speakers, stage.diarization_from_stems});
  }
  if (stage.diarization && config.voice.store_meeting_embeddings && !stage.diarization->speaker_embeddings.empty())
    speakers::voice::save_meeting_embeddings(path, std::string(speakers::diarize::embedding_model_for_config(config.diarization).model_id),
                                   stage.diarization->speaker_embeddings, stage.diarization->speaker_speech);
  if (run.meeting() && stage.diarization && !run.authorized)
    speakers::active_speaker::learn_after_meeting(config, path, run.speaker_audio, stage.diarization_from_stems, attributions,
                                        run.attributed.attribution.ui_matches, stage.diarization->segments);

  enrich_steps::append_backlink(run, services);
  base::logging::log_step("write", run.label, run.write_ms, {{"output", path.string()}, {"words", run.written.words}});
  storage::process_trace::stage_with_extra("pipeline.write.done", {{"output", path.string()}, {"words", run.written.words}});
  if (run.summary.slots.summary && services.after_write.has(hooks::insights)) {
    if (auto emitted = services.after_write.call(hooks::insights, run); !emitted)
      log()->warn("insights not recorded error={} output={}", emitted.error().text(), path.string());
  }
  enrich_steps::sync_vault(run, services);
  enrich_steps::update_knowledge(run, services);
  events::append_event(note::audio_processed_event(run.written, run.label));
  services.after_write.run_others(run);

  const std::uint64_t elapsed = millis_since(run.started);
  base::logging::log_step("pipeline_complete", run.label, elapsed,
                    {{"output", path.string()}, {"words", run.written.words}, {"content_type", type_name(run.type)}});
  log()->info("pipeline complete file={} words={} elapsed_ms={}", path.string(), run.written.words, elapsed);
  storage::process_trace::stage_with_extra("pipeline.done", {{"output", path.string()}, {"words", run.written.words}});
  return {};
}

}  // namespace one_shot

}  // namespace orvane::pipeline
