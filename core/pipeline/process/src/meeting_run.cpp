#include "orvane/pipeline/meeting_run.hpp"

#include <array>

#include "one_shot_stages.hpp"

namespace orvane::pipeline {

namespace {

using S = RunStage;

constexpr std::array<std::string_view, 9> stage_names = {
    "admit", "transcribe", "speakers", "summarize", "structure", "write", "after-write", "speaker-pass", "done",
};

constexpr std::array one_shot_stages = {S::Admit,     S::Transcribe, S::Speakers,  S::Summarize,
                                        S::Structure, S::Write,      S::AfterWrite};

using StageFn = StageResult (*)(MeetingRun&, const PipelineServices&);

StageFn one_shot_stage(RunStage stage) {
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

}  // namespace

const Schedule one_shot_schedule{"one-shot", one_shot_stages, false, false};

std::string_view run_stage_name(RunStage stage) { return stage_names[static_cast<std::size_t>(stage)]; }

std::optional<RunStage> run_stage_named(std::string_view name) {
  for (std::size_t i = 0; i < stage_names.size(); ++i)
    if (stage_names[i] == name) return static_cast<RunStage>(i);
  return std::nullopt;
}

StageResult advance(MeetingRun& run, const PipelineServices& engines, RunStage last) {
  const std::span<const RunStage> stages = run.schedule->stages;
  for (const RunStage stage : stages) {
    if (stage < run.stage) continue;
    if (stage > last) return {};
    const StageFn step = one_shot_stage(stage);
    if (step)
      if (auto done = step(run, engines); !done) return done;
    run.stage = static_cast<RunStage>(static_cast<std::uint8_t>(stage) + 1);
  }
  run.stage = S::Done;
  return {};
}

MeetingRun capture_run(const std::filesystem::path& audio, markdown::ContentType type,
                       const std::optional<std::string>& title, const Config& config, CaptureSidecar sidecar,
                       StageReporter progress) {
  return MeetingRun{.config = config,
                    .audio = audio,
                    .type = type,
                    .title = title,
                    .sidecar = std::move(sidecar),
                    .progress = std::move(progress)};
}

std::expected<markdown::WriteResult, OrvaneError> process_capture(MeetingRun run, const PipelineServices& engines) {
  run.schedule = &one_shot_schedule;
  if (auto done = advance(run, engines); !done) return std::unexpected(std::move(done.error()));
  return std::move(run.written);
}

}  // namespace orvane::pipeline
