// The engines and hooks the programs run a meeting's road on: the composition root.
// Transcription's coordinator, speaker identification's diarizer, the summaries, the
// note format's writer and the wall clock come as the pipeline's defaults; the road
// itself reads the user's vocabulary, corrects names and spellings and reads the
// current recording's notes. The calendar lookup has no implementation on this machine
// and stays unset: it contributes nothing.
//
// A later subsystem joins every road by building its after-write hook in its own
// library and adding it to `default_after_write_hooks`, the one list every program's
// road runs.
#pragma once

#include "orvane/pipeline/services.hpp"

namespace orvane::jobs_worker {

// Every subsystem's after-write hook, in the order they run.
note::AfterWriteHooks default_after_write_hooks();

// `messages`: the program that shows the notes' warnings (the command line passes its own).
pipeline::PipelineServices real_engines(base::error::MessageSurface messages = base::error::MessageSurface::Desktop);

}  // namespace orvane::jobs_worker
