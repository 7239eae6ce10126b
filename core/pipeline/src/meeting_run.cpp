#include "orvane/pipeline/meeting_run.hpp"

#include <array>

#include "job_road_stages.hpp"
#include "orvane/jobs/job_record.hpp"
#include "one_shot_stages.hpp"

namespace orvane::pipeline {

namespace {

using S = jobs::RunStage;

constexpr const auto& stage_names = json::EnumForms<jobs::RunStage>::forms;

constexpr std::array one_shot_stages = {S::Admit,     S::Transcribe, S::Speakers,  S::Summarize,
                                        S::Structure, S::Write,      S::AfterWrite};

constexpr std::array job_road_stages = {S::Admit,     S::Transcribe, S::Speakers,  S::Summarize,
                                        S::Structure, S::Write,      S::AfterWrite};
constexpr std::array notes_first_stages = {S::Admit,     S::Transcribe, S::Speakers,   S::Summarize,
                                           S::Structure, S::Write,      S::AfterWrite, S::SpeakerPass};

using StageFn = StageResult (*)(MeetingRun&, const PipelineServices&);

StageFn one_shot_stage(jobs::RunStage stage) {
  switch (stage) {
    case S::Admit: return one_shot::admit;
    case S::Transcribe: return one_shot::transcribe;
    case S::Speakers: return one_shot::speakers;
    case S::Summarize: return one_shot::summarize;
    case S::Structure: return one_shot::structure;
    case S::Write: return one_shot::write;
    case S::AfterWrite: return one_shot::after_write;
    case S::SpeakerPass:
    case S::Done: break;
  }
  return nullptr;
}

StageFn job_road_stage(jobs::RunStage stage) {
  switch (stage) {
    case S::Admit: return job_road::admit;
    case S::Transcribe: return job_road::transcribe;
    case S::Speakers: return job_road::speakers;
    case S::Summarize: return job_road::summarize;
    case S::Structure: return job_road::structure;
    case S::Write: return job_road::write;
    case S::AfterWrite: return job_road::after_write;
    case S::SpeakerPass: return job_road::speaker_pass;
    case S::Done: break;
  }
  return nullptr;
}

}  // namespace

// The schedules: which stages run, whether the note is written after transcription,
// whether the slower speaker pass waits.
const Schedule one_shot_schedule{"one-shot", one_shot_stages, false, false};
const Schedule job_road_schedule{"job-road", job_road_stages, true, false};
const Schedule notes_first_schedule{"notes-first", notes_first_stages, true, true};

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
  // A stage may change the schedule (notes-first hands a note to the classic road) or
  // end the run early (Done); the next stage is looked up again each time.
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
    const StageFn step = run.schedule->note_after_transcription ? job_road_stage(stage) : one_shot_stage(stage);
    if (auto done = step(run, engines); !done) {
      run.stage = stage;
      return done;
    }
    if (run.stage != S::Done) run.stage = static_cast<jobs::RunStage>(static_cast<std::uint8_t>(stage) + 1);
  }
  return {};
}

MeetingRun capture_run(const std::filesystem::path& audio, note::markdown::ContentType type,
                       const std::optional<std::string>& title, const config::Config& config, CaptureSidecar sidecar,
                       StageReporter progress) {
  return MeetingRun{.config = config,
                    .audio = audio,
                    .type = type,
                    .title = title,
                    .sidecar = std::move(sidecar),
                    .progress = std::move(progress)};
}

MeetingRun job_run(const std::filesystem::path& audio, note::markdown::ContentType type,
                   const std::optional<std::string>& title, const config::Config& config, CaptureContext capture,
                   std::optional<std::filesystem::path> write_into) {
  MeetingRun run{.config = config, .audio = audio, .type = type, .title = title};
  run.capture = std::move(capture);
  run.write_into = std::move(write_into);
  run.schedule = config.summarization.notes_first ? &notes_first_schedule : &job_road_schedule;
  return run;
}

MeetingRun enrichment_run(const std::filesystem::path& audio, std::shared_ptr<const TranscriptArtifact> note,
                          const config::Config& config, const EnrichContext& context, const Schedule& schedule,
                          StageReporter progress) {
  MeetingRun run{.config = config, .audio = audio, .type = note->frontmatter.type, .title = context.explicit_title};
  run.capture.user_notes = context.user_notes;
  run.extraction_text = context.extraction_text;
  run.screen_session = context.screen_session;
  run.note_template = context.summary_template;
  run.progress = std::move(progress);
  run.written = note->written;
  run.transcript_note = std::move(note);
  run.schedule = &schedule;
  run.stage = S::Speakers;
  return run;
}

std::expected<note::markdown::WriteResult, OrvaneError> process_capture(MeetingRun run, const PipelineServices& engines) {
  run.schedule = &one_shot_schedule;
  if (auto done = advance(run, engines); !done) return std::unexpected(std::move(done.error()));
  return std::move(run.written);
}

}  // namespace orvane::pipeline
