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

// The worker as a program runs it: the job queue's answers registered for the capture's
// `.mov` hand-off before the start-up recovery reads them, the queue drained on the
// real engines, then the post-record hooks it started waited for (each within its own
// time budget) so none is killed with the program.
std::expected<void, OrvaneError> run_processing_worker(const Config& config, const JobUpdateCallback& on_job_update);

}  // namespace orvane::jobs
