// The processing worker on the real pipeline: transcription to the transcript-first
// note, the notes-first enrichment (or the classic one), the deferred speaker
// refinement and the user's post-record hook, all through one services record so the
// programs and the tests hand in the same engines.
#pragma once

#include "orvane/jobs/worker.hpp"
#include "orvane/pipeline/default_services.hpp"

namespace orvane::jobs {

WorkerServices pipeline_worker_services(
    const pipeline::PipelineServices& services = pipeline::default_pipeline_services());

}  // namespace orvane::jobs
