// The speaker, summary and structure stages. They start from the transcript the run
// holds, or from the transcript note a transcript-note schedule wrote (which must still
// hold exactly what the transcription wrote); the speaker stage runs the full pass, or
// the quick stem pass when the schedule leaves the slower one for later.
#include <spdlog/logger.h>

#include <chrono>

#include "enrich_steps.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/note/names.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/attribution_records.hpp"
#include "orvane/pipeline/decode_hints.hpp"
#include "orvane/pipeline/notes_first.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/pipeline/structure.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/speakers/calendar_roster.hpp"
#include "orvane/storage/sealed_audio/authorized_audio.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "orvane/summarize/provider_clients.hpp"
#include "pipeline_log.hpp"
#include "pipeline_transcription.hpp"
#include "saved_note.hpp"
#include "stages.hpp"
#include "warnings.hpp"

namespace orvane::pipeline::stages {

namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;
using note::markdown::OutputStatus;
using Clock = std::chrono::steady_clock;

OrvaneError rejected(std::string_view reason) { return OrvaneError(storage::authorized_input_rejected(reason)); }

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

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// The transcript note the run completes, when its schedule wrote one.
const TranscriptArtifact* note_of(const MeetingRun& run) { return run.transcribed.note.get(); }

// What the speakers, the summary and the attendees start from: the transcript note's
// record, or what admission found.
const std::vector<std::string>& evidence_attendees(const MeetingRun& run) {
  const TranscriptArtifact* note = note_of(run);
  return note ? note->frontmatter.attendees : run.admitted.event_attendees;
}
std::optional<std::string> capture_source(const MeetingRun& run) {
  if (const TranscriptArtifact* note = note_of(run)) return note->frontmatter.source;
  const std::optional<CaptureDetails>& details = run.input.details;
  return details ? details->source : std::nullopt;
}

EnrichContext context_of(const MeetingRun& run) {
  EnrichContext context;
  context.user_notes = run.admitted.user_notes;
  context.extraction_text = run.input.extraction_text;
  context.explicit_title = run.input.title;
  context.screen_session = run.input.screen_session;
  context.summary_template = run.input.note_template;
  return context;
}

// A quick-pass note the quick pass cannot serve (diarization off, no meeting, no
// speech, private audio) goes the full road; what only the typed authorized entry
// point may enrich is refused.
StageResult choose_pass(MeetingRun& run) {
  if (!run.schedule->quick_speakers) return {};
  const TranscriptArtifact& note = *note_of(run);
  if (!notes_first::takes_classic_road(run.input.audio, note, run.input.config)) return {};
  if (storage::is_capability_path(run.input.audio))
    return std::unexpected(rejected("private audio tokens require the typed authorized entry point"));
  if (note.capability) return std::unexpected(rejected("authorized transcript requires the retained capability at enrichment"));
  run.schedule = &job_road_schedule;
  run.input.entry_capability.reset();
  return {};
}

// The transcript note, proven as transcribed; a note without speech is the note.
StageResult open_transcript_note(MeetingRun& run) {
  if (auto chosen = choose_pass(run); !chosen) return chosen;
  const TranscriptArtifact& note = *note_of(run);
  if (!run.schedule->quick_speakers) {
    if (auto refused = capability_disagreement(note, run.input.entry_capability)) return std::unexpected(std::move(*refused));
    if (note.frontmatter.status == OutputStatus::NoSpeech) {
      run.report_stage(PipelineStage::Saving);
      run.written = note.written;
      run.stage = jobs::RunStage::Done;
      return {};
    }
  }
  auto before = enrich_steps::note_as_transcribed(run.input.audio, note, run.input.config, context_of(run));
  if (!before) return std::unexpected(std::move(before.error()));
  run.transcribed.meetings_root = std::move(before->root);
  run.transcribed.written_text = std::move(before->text);
  run.transcribed.retry_audio = std::move(before->retry_audio);
  return {};
}

// The all-noise check of a transcript decided in memory (a transcript note made it
// when it was written).
void suppress_noise(MeetingRun& run) {
  SpeakerRun& s = run.speakers;
  auto suppression = should_suppress_transcript(s.transcript, s.stage.health ? s.stage.health : run.transcribed.health);
  if (!suppression) return;
  log()->warn("all-noise suppression fired on process path — replacing transcript body step=transcribe diagnosis={}",
              suppression->reason);
  s.transcript = suppression->body;
  run.transcribed.no_speech_diagnosis = suppression->reason;
  run.transcribed.status = OutputStatus::NoSpeech;
  s.replaced = true;
}

std::vector<fs::path> screenshots(MeetingRun& run) {
  if (run.admitted.authorized) return {};
  const fs::path dir = capture::screen::screens_dir_for(note_of(run) ? run.input.audio : run.admitted.audio);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return {};
  run.speakers.screens_dir = dir;
  std::vector<fs::path> found = capture::screen::list_screenshots(dir);
  if (!found.empty()) log()->info("screen context screenshots found count={}", found.size());
  return found;
}

// The call application the current recording names, for a meeting.
std::optional<std::string> call_app_of(const MeetingRun& run) {
  if (!run.meeting()) return std::nullopt;
  const std::optional<std::string> name = jobs::session_notes::recording_call_app();
  if (!name) return std::nullopt;
  return config::call_apps::canonical_call_app(*name);
}

// The note's title before the model's: the explicit one, "Untitled Recording" without
// speech, the calendar's, else one made from the transcript.
std::string fallback_title(const MeetingRun& run) {
  if (const TranscriptArtifact* note = note_of(run)) return note->frontmatter.title;
  if (run.input.title) return *run.input.title;
  if (run.transcribed.status == OutputStatus::NoSpeech) return std::string(untitled_recording);
  if (auto from_calendar = calendar_meeting_title(run.input.config, run.admitted.event_title)) return *from_calendar;
  return generate_title(run.speakers.transcript, run.admitted.context);
}

// The front matter the enrichment completes: the transcript note's, or, for a note
// decided in memory, the capture's own fields.
note::markdown::Frontmatter base_frontmatter(const MeetingRun& run, const std::string& title) {
  if (const TranscriptArtifact* note = note_of(run)) return note->frontmatter;
  note::markdown::Frontmatter fm;
  const CaptureDetails details = run.input.details.value_or(CaptureDetails{});
  fm.type = run.input.type;
  fm.date = run.admitted.date;
  fm.duration = duration_text(run.transcribed.stats.audio_secs);
  fm.title = title;
  fm.source = details.source ? details.source : default_source(run.input.type);
  fm.calendar_event = run.admitted.event_title;
  fm.call_app = call_app_of(run);
  if (run.input.details) {
    fm.device = details.device;
    fm.captured_at = details.captured_at;
  }
  fm.recorded_by = run.input.config.identity.name;
  fm.context = run.admitted.context;
  fm.template_slug = run.input.template_name;
  fm.recording_health = run.transcribed.health;
  if (run.transcribed.status == OutputStatus::NoSpeech) fm.diagnosis = run.transcribed.no_speech_diagnosis;
  return fm;
}

}  // namespace

StageResult speakers(MeetingRun& run, const PipelineServices& services) {
  if (note_of(run)) {
    if (auto opened = open_transcript_note(run); !opened || run.stage == jobs::RunStage::Done) return opened;
  }
  const config::Config& config = run.input.config;
  const TranscriptArtifact* note = note_of(run);
  const bool quick = run.schedule->quick_speakers;
  SpeakerRun& s = run.speakers;
  const auto started = Clock::now();
  s.started = started;
  const std::string& raw = note ? note->transcript : run.transcribed.text;
  s.audio = note ? note->recorded_audio.value_or(run.input.audio)
                 : run.transcribed.speaker_input.value_or(run.admitted.audio);
  s.stage.transcript = raw;
  if (run.meeting() && config.diarization.engine != "none" && services.diarizer) {
    run.report_stage(PipelineStage::Diarizing);
    log()->info("running speaker diarization step=diarize");
    s.stage = speaker_stage(raw, s.audio, config, run.admitted.label, !quick, *services.diarizer);
  }
  s.transcript = s.stage.transcript;
  if (!note) suppress_noise(run);
  s.stage.transcript = s.transcript;

  // The quick pass corrects names with the attribution; the full pass once the summary
  // confirmed the attendees.
  const AttributionEngines engines = services.attribution_engines ? *services.attribution_engines
                                                                   : default_attribution_engines();
  const AttributionCorrections corrections =
      quick ? AttributionCorrections{} : AttributionCorrections{.names = false, .spellings = run.meeting(), .meeting = run.meeting()};
  s.attributed = attribute_stage(quick, s.stage, s.audio, config, evidence_attendees(run), capture_source(run),
                                 corrections, engines);
  s.transcript = s.attributed.transcript;
  if (quick) {
    s.corrections = s.attributed.corrections;
    s.summary_input = summary_transcript_for(s.stage, s.attributed);
  } else {
    s.summary_input = transcript_for_summary(s.transcript, s.attributed.attribution.attributions, s.stage.diarized);
  }
  s.ms = millis_since(started);
  s.screenshots = screenshots(run);
  return {};
}

// The summary of what the speaker stage handed on, with its screenshots (removed only
// once a summarized note is safely written: a failed write or a retry still needs them).
StageResult summarize(MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.input.config;
  const TranscriptArtifact* note = note_of(run);
  SummaryRun& summary = run.summary;
  const auto started = Clock::now();
  const summarize::cloud_notes::NotesRoute route =
      note ? summarize::cloud_notes::resolve_for_file(config, note->note, note->frontmatter) : run.admitted.route;
  summary.engine = effective_summary_engine(config, route.gateway.has_value());
  summary.model_hint = summarize::summarization_model_hint(config, !run.speakers.screenshots.empty());
  summary.attempted = !run.speakers.replaced && summary.engine != "none";
  // A regeneration names no capture: its request has no label, and its caller reports
  // the run (no step log, no log lines).
  const std::optional<std::string_view> label =
      run.schedule->regenerate_summary ? std::nullopt : std::optional<std::string_view>(run.admitted.label);
  if (summary.attempted) {
    run.report_stage(PipelineStage::Summarizing);
    if (label) log()->info("generating summary step=summarize");
    std::optional<notes::templates::Template> named = run.input.note_template;
    if (!named && run.input.template_name) {
      if (auto resolved = notes::templates::TemplateResolver().resolve(*run.input.template_name))
        named = std::move(*resolved);
      else
        log()->warn("template not found, summarizing without it template={} error={}", *run.input.template_name,
                    resolved.error().text());
    }
    summarize::SummaryRequest request{
        .transcript = run.speakers.summary_input,
        .user_notes = run.admitted.user_notes ? std::optional<std::string_view>(*run.admitted.user_notes) : std::nullopt,
        .screenshots = run.speakers.screenshots,
        .config = config,
        .summary_template = named ? &*named : nullptr,
        .label = label ? std::optional<std::string>(*label) : std::nullopt,
        .context = {},
        .roster = speakers::roster::CalendarRoster::from_attendees(evidence_attendees(run)),
        .notes_gateway = route.gateway ? &*route.gateway : nullptr,
        .services = {},
    };
    summarize::SummaryReport report = services.summarizer.summarize ? services.summarizer.summarize(request)
                                                                    : summarize::summarize_with_roster_report(request);
    summary.gateway = std::move(report.gateway);
    summary.coverage = std::move(report.coverage);
    summary.failure = std::move(report.failure);
    if (report.summary)
      apply_summary(*report.summary, summary.coverage, summary.model_hint, label, !note && label, summary.slots);
    OneShotSeam::reach("summarized");
  }
  if (!summary.slots.formatted_summary && summary.engine != "none" && !run.schedule->quick_speakers && label) {
    const nlohmann::json extra = {{"count", 0}};
    for (const char* step : {"action_items", "intent_extract"})
      log_structured_llm_step(step, run.admitted.label, started,
                              {summary.model_hint, &extra, "fallback", run.speakers.transcript.size(), 0});
  }
  summary.ms = millis_since(started);
  return {};
}

// Attendees (the evidence's, with the people the summary named, then confirmed), names,
// items, entity links, the title, warnings: the whole front matter.
StageResult structure(MeetingRun& run, const PipelineServices& services) {
  // A saved note keeps its front matter but for what the new summary brings.
  if (run.input.saved) return structure_saved(run, services);
  const config::Config& config = run.input.config;
  const TranscriptArtifact* note = note_of(run);
  SpeakerRun& s = run.speakers;
  Structured& out = run.structured;
  const SummarySlots& slots = run.summary.slots;
  const std::vector<SpeakerAttribution>& attributions = s.attributed.attribution.attributions;
  const std::vector<std::string>& evidence = evidence_attendees(run);
  if (run.admitted.event)
    log()->info("matched calendar event event={} attendees={}", run.admitted.event->title, join(run.admitted.event_attendees));
  const std::vector<std::string> merged = merge_attendees(evidence, slots.participants);
  if (!merged.empty()) log()->info("merged attendee list attendees={}", join(merged));
  out.normalised_attendees = normalize_attendees_with_speaker_map(merged, attributions, note::normalize_attendee);
  out.attendees = confirmed_attendees(evidence, out.normalised_attendees, attributions);
  if (!run.schedule->quick_speakers && run.meeting() &&
      config.transcription.name_correction != config::NameCorrectionMode::Off) {
    const auto vocabulary = load_vocabulary_for_decode_hints();
    CorrectedText named = correct_names_in_transcript(s.transcript, out.normalised_attendees, out.attendees, config,
                                                      vocabulary.value_or(std::vector<transcribe::vocabulary::VocabularyEntry>{}));
    s.transcript = std::move(named.text);
    s.corrections = std::move(named.corrections);
  }

  const std::string title = fallback_title(run);
  note::markdown::Frontmatter& fm = out.frontmatter;
  fm = base_frontmatter(run, title);
  const std::uint64_t labels = s.stage.speakers;
  const std::size_t resolved = s.attributed.rendered_labels;
  const std::size_t listed = out.attendees.size();
  const bool meeting = run.meeting();
  const auto started = Clock::now();
  const std::optional<std::string>& context = note ? run.input.extraction_text : run.admitted.context;
  StructureOutcome items = structure_items(
      {title, context ? std::optional<std::string_view>(*context) : std::nullopt, config, attributions,
       out.normalised_attendees, fm.tags, slots.action_items, slots.decisions, slots.intents,
       [&](std::vector<note::markdown::ActionItem> actions, std::vector<note::markdown::Intent> intents) {
         Withheld w;
         w.warning = withhold_assignees_on_collapse(actions, intents, meeting, labels, resolved, listed, labels);
         w.action_items = std::move(actions);
         w.intents = std::move(intents);
         return w;
       }});
  {
    const std::size_t people = items.entities.people.size(), projects = items.entities.projects.size();
    const nlohmann::json extra = {{"people", people}, {"projects", projects}};
    const char* outcome = people + projects == 0 ? "empty" : slots.summary ? "ok" : "fallback";
    log_structured_llm_step("entity_extract", run.admitted.label, started,
                            {run.summary.model_hint, &extra, outcome, s.transcript.size(),
                             entity_links_json_len(items.entities)});
  }
  const std::optional<std::string> calendar =
      note ? note->frontmatter.calendar_event
           : (run.transcribed.status == OutputStatus::NoSpeech ? std::nullopt : run.admitted.event_title);
  TitleRequest asked{title, run.input.title, calendar, slots.formatted_summary, slots.summary, items.entities,
                     run.summary.gateway};
  out.title_generation = services.summarizer.refine_title
                             ? decide_title(asked, config, TitleRefiner(services.summarizer.refine_title))
                             : decide_title(asked, config);
  // A note decided in memory takes its tags from what it links.
  if (!note) fm.tags = derive_structured_tags(fm.type, fm.source, fm.device, items.entities, items.decisions, items.intents);

  s.health = merge_recording_health(s.stage.health, fm.recording_health);
  fm.processing_warnings = enrich_steps::collect_warnings(run.summary, items.withheld, s.stage, s.health, !meeting, config,
                                                          services.messages);
  // The calendar lookup ran before the transcript note, which carries what it said.
  for (const ProcessingWarning& w : note ? note->frontmatter.processing_warnings : run.admitted.calendar_warnings)
    if (w.step == calendar_step) fm.processing_warnings.push_back(w);
  fm.status = run.transcribed.status == OutputStatus::NoSpeech
                  ? OutputStatus::NoSpeech
                  : enrich_steps::status_for(fm.processing_warnings, !run.summary.attempted);
  fm.summarization = pellum_ai_health(run.summary.gateway, slots.formatted_summary.has_value(), run.summary.model_hint);
  fm.attendees = out.attendees;
  fm.people = std::move(items.people);
  fm.entities = std::move(items.entities);
  fm.action_items = std::move(items.action_items);
  fm.decisions = std::move(items.decisions);
  fm.intents = std::move(items.intents);
  fm.speaker_map = attributions;
  fm.name_corrections = s.corrections;
  fm.recording_health = s.health;
  return {};
}

}  // namespace orvane::pipeline::stages
