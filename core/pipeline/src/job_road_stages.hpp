// The job road's stages: a transcript note first, completed in place by the later ones.
#pragma once

#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::pipeline::job_road {

StageResult admit(MeetingRun& run, const PipelineServices& services);
StageResult transcribe(MeetingRun& run, const PipelineServices& services);
StageResult speakers(MeetingRun& run, const PipelineServices& services);
StageResult summarize(MeetingRun& run, const PipelineServices& services);
StageResult structure(MeetingRun& run, const PipelineServices& services);
StageResult write(MeetingRun& run, const PipelineServices& services);
StageResult after_write(MeetingRun& run, const PipelineServices& services);
StageResult speaker_pass(MeetingRun& run, const PipelineServices& services);

}  // namespace orvane::pipeline::job_road
