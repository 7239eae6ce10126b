#include "orvane/pipeline/one_shot.hpp"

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
#include "orvane/capture/call_apps.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/events/log.hpp"
#include "orvane/jobs/summary_retry.hpp"
#include "orvane/note/written_events.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/attribution_records.hpp"
#include "orvane/pipeline/authorized_audio.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/pipeline/pipeline_transcription.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "orvane/pipeline/titles.hpp"
#include "orvane/pipeline/transcript_artifact.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/pipeline/warnings.hpp"
#include "orvane/speakers/calendar_roster.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/passive_learning.hpp"
#include "orvane/speakers/voice_sidecar.hpp"
#include "orvane/storage/process_trace.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "orvane/summarize/orchestrate.hpp"
#include "orvane/summarize/provider_clients.hpp"
#include "enrich_steps.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using markdown::ContentType;
using markdown::OutputStatus;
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

// What one run carries from step to step.
struct Run {
  const Config& config;
  const PipelineServices& services;
  const StageReporter& progress;
  ContentType type;
  std::optional<std::string> title;
  CaptureSidecar sidecar;
  fs::path audio;  // the checked path, or the capability path
  std::string label;
  bool meeting() const { return type == ContentType::Meeting; }
  void report(PipelineStage stage) const {
    if (progress) progress(stage);
  }
};

std::optional<std::string> call_app_of(const Run& run) {
  if (!run.meeting() || !run.services.recording_call_app) return std::nullopt;
  const std::optional<std::string> name = run.services.recording_call_app();
  if (!name) return std::nullopt;
  return call_apps::canonical_call_app(*name);
}

CorrectedText corrected_names(const Run& run, const std::string& transcript, const std::vector<std::string>& attendees,
                              const std::vector<std::string>& confirmed) {
  if (!run.meeting() || run.config.transcription.name_correction == config::NameCorrectionMode::Off ||
      !run.services.correct_names)
    return {transcript, {}};
  const auto vocabulary = load_vocabulary_for_decode_hints(run.services);
  return run.services.correct_names(transcript, attendees, confirmed, run.config,
                                    vocabulary.value_or(std::vector<vocabulary::VocabularyEntry>{}));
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

std::string effective_summarization_engine(const Config& config, bool gateway_resolved) {
  if (config.summarization.engine == "none" && gateway_resolved) return "pellum-ai";
  return config.summarization.engine;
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

std::expected<markdown::WriteResult, OrvaneError> process_with_progress_and_sidecar(
    const fs::path& audio, ContentType type, const std::optional<std::string>& title, const Config& config,
    CaptureSidecar sidecar, const StageReporter& progress, const PipelineServices& services) {
  const cloud_notes::NotesRoute route = cloud_notes::resolve_new(config, type);
  const std::string engine = effective_summarization_engine(config, route.gateway.has_value());
  Run run{config, services, progress, type, title, std::move(sidecar), audio, {}};
  const bool has_details = run.sidecar.details.has_value();
  const CaptureDetails details = run.sidecar.details.value_or(CaptureDetails{});

  // Admission. Private audio comes only with its handle; a plain path is checked
  // against the allowed folders before anything reads it.
  std::optional<AuthorizedAudio> authorized;
  std::optional<std::string> format_hint;
  if (run.sidecar.private_audio) {
    format_hint = run.sidecar.private_audio->format_hint;
    auto admitted = authorize_private_audio(std::move(run.sidecar.private_audio->audio));
    run.sidecar.private_audio.reset();
    if (!admitted) return std::unexpected(admitted.error());
    authorized.emplace(std::move(*admitted));
    run.audio = authorized->path;
    run.label = "authorized-audio";
  } else {
    auto checked = admit_plain_audio_path(audio, config);
    if (!checked) return std::unexpected(checked.error());
    run.audio = *checked;
    run.label = text::to_valid_utf8(audio.string());
  }
  const auto started = Clock::now();
  log()->info("starting pipeline file={} content_type={}", run.label, type_name(type));

  auto metadata = services.audio_metadata ? services.audio_metadata(run.audio) : private_audio_metadata(run.audio);
  if (!metadata) return std::unexpected(OrvaneError(metadata.error()));
  if (!authorized && metadata->size == 0) return std::unexpected(OrvaneError(TranscribeError{TranscribeError::EmptyAudio{}}));
  watcher::SidecarMetadata capture_sidecar{details.device, details.captured_at, details.source};
  const timefmt::DateTime date =
      infer_recording_date(details.captured_at, std::nullopt,
                           AudioMetadata{std::nullopt, metadata->modified, metadata->size});

  const std::optional<std::string> user_notes = services.read_user_notes ? services.read_user_notes() : std::nullopt;
  const std::optional<std::string> context = services.read_pre_context ? services.read_pre_context() : std::nullopt;

  std::optional<calendar::CalendarEvent> event;
  if (run.meeting() && services.events_overlapping) {
    const std::vector<calendar::CalendarEvent> events = services.events_overlapping(date);
    event = select_calendar_event(events, title);
  }
  const std::vector<std::string> event_attendees = event ? event->attendees : std::vector<std::string>{};
  const std::optional<std::string> event_title = event ? std::optional(event->title) : std::nullopt;
  transcribe::DecodeHints hints = build_decode_hints(
      {title, event_title, context, event_attendees, &config.identity, vocabulary_hint_candidates(services)});

  // Transcription.
  run.report(PipelineStage::Transcribing);
  std::expected<PipelineAudio, TranscribeError> resolved =
      authorized ? std::expected<PipelineAudio, TranscribeError>(NotNativeCall{})
                 : resolve_native_call_input(run.audio, format_hint, false);
  if (!resolved) return std::unexpected(OrvaneError(resolved.error()));
  PipelineAudio& input = *resolved;
  std::optional<markdown::RecordingHealth> health;
  std::optional<fs::path> speaker_input;
  if (const auto* stem = std::get_if<SurvivingStem>(&input)) {
    health = stem->health;
    speaker_input = stem->stem;
  }
  log()->info("transcribing audio step=transcribe file={}", run.label);
  const auto transcription_started = Clock::now();
  auto transcribed = transcribe_reusing_live_text(input, run.audio, authorized ? &*authorized : nullptr, type, config,
                                                  hints, run.label, services);
  if (!transcribed) return std::unexpected(OrvaneError(transcribed.error()));
  process_trace::stage("transcribe.done");
  OneShotSeam::reach("transcribed");
  std::string transcript = std::move(transcribed->text);
  if (run.meeting() && services.normalize_self_name)
    transcript = services.normalize_self_name(transcript, event_attendees, config.identity);
  const std::size_t words = text::split_white_space(text::to_valid_utf8(transcript)).size();
  const std::string diagnosis = transcribed->stats.diagnosis();
  log()->info("transcription complete step=transcribe words={} diagnosis={}", words, diagnosis);
  logging::log_step("transcribe", run.label, millis_since(transcription_started), {{"words", words}, {"diagnosis", diagnosis}});

  OutputStatus status = engine == "none" ? OutputStatus::TranscriptOnly : OutputStatus::Complete;
  std::optional<std::string> no_speech_diagnosis;
  if (words < config.transcription.min_words) {
    log()->warn("below minimum word threshold — marking as no-speech words={} min={} diagnosis={}", words,
                config.transcription.min_words, diagnosis);
    status = OutputStatus::NoSpeech;
    no_speech_diagnosis = diagnosis;
  }

  // Speakers. The stage reads the surviving stem, else the capture (the stems beside a
  // native call are found from it); private audio is diarized from its capability.
  const fs::path speaker_audio = speaker_input.value_or(run.audio);
  SpeakerStageOutcome stage;
  stage.transcript = transcript;
  if (run.meeting() && config.diarization.engine != "none" && services.diarizer) {
    run.report(PipelineStage::Diarizing);
    log()->info("running speaker diarization step=diarize");
    stage = speaker_stage(transcript, speaker_audio, config, run.label, true, *services.diarizer);
    // Collapsed or skipped runs carry no account of the capture.
    if (stage.health) health = merge_recording_health(stage.health, health);
    transcript = stage.transcript;
  }

  bool replaced = false;
  if (auto suppression = should_suppress_transcript(transcript, health)) {
    log()->warn("all-noise suppression fired on process path — replacing transcript body step=transcribe diagnosis={}",
                suppression->reason);
    transcript = suppression->body;
    no_speech_diagnosis = suppression->reason;
    status = OutputStatus::NoSpeech;
    replaced = true;
  }

  // Attribution (for every content type); names are corrected later, once the
  // attendees the summary confirms are known.
  PipelineServices attribution_services = services;
  attribution_services.correct_names = nullptr;
  if (!run.meeting()) attribution_services.correct_spellings = nullptr;
  stage.transcript = transcript;
  const AttributionEngines engines = services.attribution_engines ? *services.attribution_engines
                                                                   : default_attribution_engines();
  const AttributionStageOutcome attributed = attribute_stage(
      false, stage, speaker_audio, config, event_attendees, details.source, attribution_services, engines);
  transcript = attributed.transcript;
  std::vector<markdown::NameCorrection> corrections = attributed.corrections;
  const std::vector<SpeakerAttribution>& attributions = attributed.attribution.attributions;
  const std::string summary_input = transcript_for_summary(transcript, attributions, stage.diarization_from_stems);

  // Screenshots are read for the summary here and removed only once a summarized note
  // is safely written: a failed write or a summary retry still needs them.
  std::vector<fs::path> screenshots;
  std::optional<fs::path> screens_dir;
  if (!authorized) {
    const fs::path dir = screen::screens_dir_for(run.audio);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(dir, ec))) {
      screens_dir = dir;
      screenshots = screen::list_screenshots(dir);
      if (!screenshots.empty()) log()->info("screen context screenshots found count={}", screenshots.size());
    }
  }
  const std::string model_hint = summarize::summarization_model_hint(config, !screenshots.empty());

  summarize::SummaryReport report;
  SummarySlots slots;
  const bool summary_expected = !replaced && engine != "none";
  if (summary_expected) {
    run.report(PipelineStage::Summarizing);
    log()->info("generating summary step=summarize");
    std::optional<templates::Template> note_template;
    if (run.sidecar.template_name) {
      if (auto resolved = templates::TemplateResolver().resolve(*run.sidecar.template_name)) {
        note_template = std::move(*resolved);
      } else {
        log()->warn("template not found, summarizing without it template={} error={}", *run.sidecar.template_name,
                    resolved.error().text());
      }
    }
    summarize::SummaryRequest request{
        .transcript = summary_input,
        .user_notes = user_notes ? std::optional<std::string_view>(*user_notes) : std::nullopt,
        .screenshots = screenshots,
        .config = config,
        .summary_template = note_template ? &*note_template : nullptr,
        .label = run.label,
        .context = {},
        .roster = roster::CalendarRoster::from_attendees(event_attendees),
        .notes_gateway = route.gateway ? &*route.gateway : nullptr,
        .services = {},
    };
    report = services.summarize ? services.summarize(request) : summarize::summarize_with_roster_report(request);
    if (report.summary) apply_summary(*report.summary, report.coverage, model_hint, run.label, true, slots);
    OneShotSeam::reach("summarized");
  }
  if (!slots.formatted_summary && engine != "none") {
    const nlohmann::json none = nullptr;
    for (const char* step : {"action_items", "intent_extract"})
      log_structured_llm_step(step, run.label, Clock::now(), {model_hint, &none, "fallback", transcript.size(), 0});
  }

  // Attendees: the event's, with the people the summary named, then confirmed.
  if (event) log()->info("matched calendar event event={} attendees={}", event->title, join(event_attendees));
  const std::vector<std::string> merged = merge_attendees(event_attendees, slots.participants);
  if (!merged.empty()) log()->info("merged attendee list attendees={}", join(merged));
  const auto trimmed = [](std::string_view text) -> std::optional<std::string> {
    return std::string(text::trim_white_space(text::to_valid_utf8(text)));
  };
  const std::vector<std::string> normalized = normalize_attendees_with_speaker_map(
      merged, attributions, services.attendee_name ? services.attendee_name : trimmed);
  const std::vector<std::string> attendees = confirmed_attendees(event_attendees, normalized, attributions);
  {
    CorrectedText named = corrected_names(run, transcript, normalized, attendees);
    transcript = std::move(named.text);
    corrections.insert(corrections.begin(), named.corrections.begin(), named.corrections.end());
  }

  // Items.
  std::vector<markdown::ActionItem> action_items = map_item_speakers(std::move(slots.action_items), attributions);
  std::vector<markdown::Intent> intents = map_item_speakers(std::move(slots.intents), attributions);
  std::vector<markdown::Decision> decisions = map_item_speakers(std::move(slots.decisions), attributions);
  const std::optional<markdown::ProcessingWarning> withheld = withhold_assignees_on_collapse(
      action_items, intents, run.meeting(), stage.speakers, attributed.rendered_labels, attendees.size(),
      stage.speakers);

  markdown::Frontmatter fm;
  fm.type = type;
  fm.date = date;
  fm.duration = duration_text(transcribed->stats.audio_secs);
  const std::optional<std::string> calendar_title = status == OutputStatus::NoSpeech ? std::nullopt : event_title;
  std::string fallback_title;
  if (title) {
    fallback_title = *title;
  } else if (status == OutputStatus::NoSpeech) {
    fallback_title = std::string(untitled_recording);
  } else if (auto from_calendar = calendar_meeting_title(config, event_title)) {
    fallback_title = *from_calendar;
  } else {
    fallback_title = generate_title(transcript, context);
  }
  fm.title = fallback_title;

  const auto entities_started = Clock::now();
  fm.entities = build_entity_links({.title = fm.title,
                                    .context = context ? std::optional<std::string_view>(*context) : std::nullopt,
                                    .attendees = attendees,
                                    .action_items = action_items,
                                    .decisions = decisions,
                                    .intents = intents,
                                    .topics = {},
                                    .identity = &config.identity});
  for (const markdown::EntityRef& person : fm.entities.people) fm.people.push_back(person.label);
  {
    const std::size_t people = fm.entities.people.size(), projects = fm.entities.projects.size();
    const nlohmann::json extra = {{"people", people}, {"projects", projects}};
    const char* outcome = people + projects == 0 ? "empty" : slots.summary ? "ok" : "fallback";
    log_structured_llm_step("entity_extract", run.label, entities_started,
                            {model_hint, &extra, outcome, 0, entity_links_json_len(fm.entities)});
  }

  TitleGeneration title_generation = decide_title({fallback_title, title, calendar_title, slots.formatted_summary,
                                                   slots.summary, fm.entities, report.gateway},
                                                  config, services.refine_title ? services.refine_title : TitleRefiner{
                                                      [](const auto& gateway, const summarize::TitleInput& input) {
                                                        return summarize::title_from(gateway, input);
                                                      }});

  fm.source = details.source ? details.source : default_source(type);
  fm.tags = derive_structured_tags(type, fm.source, details.device, fm.entities, decisions, intents);

  std::vector<markdown::ProcessingWarning> warnings = detect_summarization_warnings(
      slots.formatted_summary, engine, config.summarization.agent_command, config.summarization.agent_timeout_secs,
      summary_expected);
  if (auto coverage = detect_summary_coverage_warning(report.coverage)) warnings.push_back(std::move(*coverage));
  name_summary_failure(warnings, report.failure);
  if (withheld) warnings.push_back(*withheld);
  if (auto fallback = detect_engine_fallback_warning(config)) warnings.push_back(std::move(*fallback));
  if (auto silent = detect_silent_remote_stem_warning(!run.meeting(), health)) warnings.push_back(std::move(*silent));
  if (status != OutputStatus::NoSpeech && !warnings.empty()) status = OutputStatus::Degraded;

  fm.status = status;
  fm.attendees = attendees;
  fm.calendar_event = event_title;
  fm.call_app = call_app_of(run);
  if (has_details) {
    fm.device = details.device;
    fm.captured_at = details.captured_at;
  }
  fm.recorded_by = config.identity.name;
  fm.context = context;
  fm.template_slug = run.sidecar.template_name;
  fm.action_items = action_items;
  fm.decisions = decisions;
  fm.intents = intents;
  fm.speaker_map = attributions;
  fm.name_corrections = corrections;
  fm.recording_health = health;
  fm.summarization = pellum_ai_health(report.gateway, slots.formatted_summary.has_value(), model_hint);
  fm.processing_warnings = warnings;
  if (status == OutputStatus::NoSpeech) fm.diagnosis = no_speech_diagnosis;

  // The write: the note exists on disk only from here.
  log()->info("writing markdown step=write");
  process_trace::stage("pipeline.write.start");
  const auto write_started = Clock::now();
  std::optional<std::string_view> notes_view;
  if (user_notes) notes_view = *user_notes;
  std::optional<std::string_view> summary_view;
  if (slots.formatted_summary) summary_view = *slots.formatted_summary;
  std::optional<fs::path> retry_audio;
  if (!authorized) retry_audio = run.audio;
  const markdown::RenderInput render{fm, transcript, summary_view, notes_view, retry_audio, false};
  auto written = services.write_note ? services.write_note(render, config) : markdown::write_meeting_artifact(render, config);
  if (!written) {
    process_trace::stage_with_extra("pipeline.write.error", {{"error", written.error().text()}});
    return std::unexpected(OrvaneError(written.error()));
  }
  const std::uint64_t write_ms = millis_since(write_started);
  OneShotSeam::reach("written");

  // After the write nothing changes the result, except that the note may move: every
  // step below uses its final path.
  run.report(PipelineStage::Saving);
  NoteHandle note{written->path, written->title};
  apply_title_generation(written->path, note, fm, std::move(title_generation), run.label);
  written->path = note.path;
  written->title = note.title;
  const fs::path& path = written->path;

  if (!slots.formatted_summary && report.failure) summary_retry::note_pipeline_failure(path, report.failure->code);
  if (slots.formatted_summary && screens_dir && !config.screen_context.keep_after_summary) {
    if (remove_tree_no_follow(*screens_dir)) log()->info("screen captures cleaned up dir={}", screens_dir->string());
  }
  if (run.meeting()) {
    const auto& a = attributed.attribution;
    log_attribution_decision(run.audio, path, attributed.elapsed_ms,
                             AttributionDecision{a.self_attribution, a.source_label, a.rendered_labels, a.voice_matches,
                                                 a.attributions, stage.speakers, stage.diarization_from_stems});
  }
  if (stage.diarization && config.voice.store_meeting_embeddings && !stage.diarization->speaker_embeddings.empty())
    voice::save_meeting_embeddings(path, std::string(diarize::embedding_model_for_config(config.diarization).model_id),
                                   stage.diarization->speaker_embeddings, stage.diarization->speaker_speech);
  if (run.meeting() && stage.diarization && !authorized)
    active_speaker::learn_after_meeting(config, path, speaker_audio, stage.diarization_from_stems, attributions,
                                        attributed.attribution.ui_matches, stage.diarization->segments);

  enrich_steps::append_backlink(path, config, services);
  logging::log_step("write", run.label, write_ms, {{"output", path.string()}, {"words", written->words}});
  process_trace::stage_with_extra("pipeline.write.done", {{"output", path.string()}, {"words", written->words}});
  if (slots.summary && services.emit_insights) {
    if (auto emitted = services.emit_insights(path, *slots.formatted_summary, attendees); !emitted)
      log()->warn("insights not recorded error={} output={}", emitted.error(), path.string());
  }
  enrich_steps::sync_vault(path, config, services);
  events::append_event(events::audio_processed_event(*written, run.label));

  const std::uint64_t elapsed = millis_since(started);
  logging::log_step("pipeline_complete", run.label, elapsed,
                    {{"output", path.string()}, {"words", written->words}, {"content_type", type_name(type)}});
  log()->info("pipeline complete file={} words={} elapsed_ms={}", path.string(), written->words, elapsed);
  process_trace::stage_with_extra("pipeline.done", {{"output", path.string()}, {"words", written->words}});
  return std::move(*written);
}

}  // namespace orvane::pipeline
