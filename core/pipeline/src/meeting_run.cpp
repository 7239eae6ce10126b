#include "orvane/pipeline/meeting_run.hpp"

#include <array>

#include "orvane/base/text/utf8.hpp"
#include "orvane/jobs/job_record.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "stages.hpp"

namespace orvane::pipeline {

namespace {

using S = jobs::RunStage;

constexpr const auto& stage_names = json::EnumForms<jobs::RunStage>::forms;

constexpr std::array written_once = {S::Admit,     S::Transcribe, S::Speakers,  S::Summarize,
                                     S::Structure, S::Write,      S::AfterWrite};
constexpr std::array from_saved_note = {S::Summarize, S::Structure, S::Write};
constexpr std::array with_speaker_pass = {S::Admit,     S::Transcribe, S::Speakers,   S::Summarize,
                                          S::Structure, S::Write,      S::AfterWrite, S::SpeakerPass};

using StageFn = StageResult (*)(MeetingRun&, const PipelineServices&);

constexpr std::array<StageFn, 8> stage_fns = {stages::admit,     stages::transcribe, stages::speakers,
                                              stages::summarize, stages::structure,  stages::write,
                                              stages::after_write, stages::speaker_pass};

}  // namespace

const Schedule one_shot_schedule{.name = "one-shot",
                                 .stages = written_once,
                                 .transcript_note = false,
                                 .quick_speakers = false,
                                 .session_notes = true,
                                 .records_processed_audio = true};
const Schedule job_road_schedule{.name = "job-road", .stages = written_once, .transcript_note = true};
const Schedule notes_first_schedule{
    .name = "notes-first", .stages = with_speaker_pass, .transcript_note = true, .quick_speakers = true};

const Schedule resummarize_schedule{.name = "re-summarization",
                                     .stages = from_saved_note,
                                     .regenerate_summary = true,
                                     .merge_saved_items = true,
                                     .backups_kept = note::resummarize_backups_kept};

std::string effective_summary_engine(const config::Config& config, bool routed_to_gateway) {
  if (config.summarization.engine == "none" && routed_to_gateway) return "pellum-ai";
  return config.summarization.engine;
}

std::string_view run_stage_name(jobs::RunStage stage) { return stage_names[static_cast<std::size_t>(stage)]; }

std::optional<jobs::RunStage> run_stage_named(std::string_view name) {
  for (std::size_t i = 0; i < stage_names.size(); ++i)
    if (stage_names[i] == name) return static_cast<jobs::RunStage>(i);
  return std::nullopt;
}

StageResult advance(MeetingRun& run, const PipelineServices& engines, jobs::RunStage last) {
  // A stage may change the schedule (a quick pass hands a note to the full one) or end
  // the run early (Done); the next stage is looked up again each time.
  while (run.stage <= last && run.stage != S::Done) {
    const std::span<const jobs::RunStage> stages = run.schedule->stages;
    const auto next = std::find_if(stages.begin(), stages.end(), [&](jobs::RunStage s) { return s >= run.stage; });
    if (next == stages.end()) {
      run.stage = S::Done;
      break;
    }
    if (*next > last) {
      run.stage = *next;
      break;
    }
    const jobs::RunStage stage = *next;
    if (auto done = stage_fns[static_cast<std::size_t>(stage)](run, engines); !done) {
      run.stage = stage;
      return done;
    }
    if (run.stage != S::Done) run.stage = static_cast<jobs::RunStage>(static_cast<std::uint8_t>(stage) + 1);
  }
  return {};
}

void run_after_write_hooks(const note::AfterWriteHooks& hooks, const MeetingRun& run) {
  const note::markdown::Frontmatter& fm = run.structured.frontmatter;
  const note::WrittenNote note{run.input.config, run.written.path, run.written.title.empty() ? fm.title : run.written.title,
                               fm, run.speakers.transcript, run.summary.slots.formatted_summary,
                               run.summary.slots.summary, run.input.screen_session};
  stages::run_after_write_hooks(hooks, note, std::nullopt, true);
}

MeetingRun capture_run(const std::filesystem::path& audio, note::markdown::ContentType type,
                       const std::optional<std::string>& title, const config::Config& config, CaptureSidecar sidecar,
                       StageReporter progress) {
  return MeetingRun{.input = MeetingInput{.config = config,
                                          .audio = audio,
                                          .type = type,
                                          .title = title,
                                          .details = std::move(sidecar.details),
                                          .template_name = std::move(sidecar.template_name),
                                          .private_audio = std::move(sidecar.private_audio),
                                          .progress = std::move(progress)}};
}

MeetingRun job_run(const std::filesystem::path& audio, note::markdown::ContentType type,
                   const std::optional<std::string>& title, const config::Config& config, CaptureContext capture,
                   std::optional<std::filesystem::path> write_into) {
  MeetingRun run{.input = MeetingInput{.config = config,
                                        .audio = audio,
                                        .type = type,
                                        .title = title,
                                        .capture = std::move(capture),
                                        .write_into = std::move(write_into)}};
  run.schedule = config.summarization.notes_first ? &notes_first_schedule : &job_road_schedule;
  return run;
}

MeetingRun enrichment_run(const std::filesystem::path& audio, std::shared_ptr<const TranscriptArtifact> note,
                          const config::Config& config, const EnrichContext& context, const Schedule& schedule,
                          StageReporter progress) {
  MeetingRun run{.input = MeetingInput{.config = config, .audio = audio, .type = note->frontmatter.type, .title = context.explicit_title}};
  run.input.capture.user_notes = context.user_notes;
  run.input.extraction_text = context.extraction_text;
  run.input.screen_session = context.screen_session;
  run.input.note_template = context.summary_template;
  run.input.progress = std::move(progress);
  // What admission and transcription would have handed on.
  run.admitted.audio = audio;
  run.admitted.label = base::text::to_valid_utf8(audio.string());
  run.admitted.user_notes = context.user_notes;
  run.admitted.started = std::chrono::steady_clock::now();
  run.written = note->written;
  run.transcribed.note = std::move(note);
  run.schedule = &schedule;
  run.stage = S::Speakers;
  return run;
}

MeetingRun saved_note_run(SavedNote note, const config::Config& config, summarize::cloud_notes::NotesRoute route,
                          std::optional<notes::templates::Template> note_template,
                          std::optional<std::string> template_slug) {
  MeetingRun run{.input = MeetingInput{.config = config,
                                        .type = note.frontmatter.type,
                                        .template_name = std::move(template_slug),
                                        .note_template = std::move(note_template)}};
  // What admission, transcription and the speakers would have handed on: the note's.
  run.admitted.route = std::move(route);
  run.admitted.user_notes = note.user_notes;
  run.admitted.event_attendees = note.roster;
  run.admitted.started = std::chrono::steady_clock::now();
  run.speakers.transcript = note.transcript;
  run.speakers.summary_input = note.transcript;
  run.input.saved = std::move(note);
  run.schedule = &resummarize_schedule;
  run.stage = S::Summarize;
  return run;
}

std::expected<note::markdown::WriteResult, OrvaneError> process_capture(MeetingRun run, const PipelineServices& engines) {
  run.schedule = &one_shot_schedule;
  if (auto done = advance(run, engines); !done) return std::unexpected(std::move(done.error()));
  return std::move(run.written);
}

}  // namespace orvane::pipeline
