// The one-call road's stages: the whole note is decided in memory and written once.
#pragma once

#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::pipeline::one_shot {

StageResult admit(MeetingRun& run, const PipelineServices& services);
StageResult transcribe(MeetingRun& run, const PipelineServices& services);
StageResult speakers(MeetingRun& run, const PipelineServices& services);
StageResult summarize(MeetingRun& run, const PipelineServices& services);
StageResult structure(MeetingRun& run, const PipelineServices& services);
StageResult write(MeetingRun& run, const PipelineServices& services);
StageResult after_write(MeetingRun& run, const PipelineServices& services);

}  // namespace orvane::pipeline::one_shot
