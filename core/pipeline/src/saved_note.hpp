// The structure and write stages of a run that starts from a saved note: the saved
// front matter completed with the new summary's items, and the note rewritten in place
// over the text it was read with.
#pragma once

#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::pipeline::stages {

StageResult structure_saved(MeetingRun& run, const PipelineServices& services);
StageResult write_saved(MeetingRun& run);

}  // namespace orvane::pipeline::stages
