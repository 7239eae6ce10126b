// The one set of stages every schedule runs over (meeting_run.hpp lists the
// schedules). A stage reads the groups of the run the stages before it filled and
// writes its own; what differs between the roads comes from the schedule's data.
#pragma once

#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::pipeline::stages {

StageResult admit(MeetingRun& run, const PipelineServices& services);
StageResult transcribe(MeetingRun& run, const PipelineServices& services);
StageResult speakers(MeetingRun& run, const PipelineServices& services);
StageResult summarize(MeetingRun& run, const PipelineServices& services);
StageResult structure(MeetingRun& run, const PipelineServices& services);
StageResult write(MeetingRun& run, const PipelineServices& services);
StageResult after_write(MeetingRun& run, const PipelineServices& services);
StageResult speaker_pass(MeetingRun& run, const PipelineServices& services);

// The hooks of `hooks`, in order; with `only`, those of that timing; without the
// note's lock, none that reads the note file.
void run_after_write_hooks(const note::AfterWriteHooks& hooks, const note::WrittenNote& note,
                           std::optional<note::AfterWriteTiming> only, bool note_locked);

// The meeting's name for the logs: "Meeting", "Memo", "Dictation", "Note".
std::string_view type_name(note::markdown::ContentType type);

}  // namespace orvane::pipeline::stages
