// The processing worker on the real pipeline: the job road's schedules (transcript
// note, enrichment in place, the deferred speaker pass) advanced over the job's run on
// one engines record, so the programs and the tests hand in the same engines, and, once
// a note is final, the user's post-record hook and the meeting-ready notice (its event
// and webhooks).
#pragma once

#include "orvane/jobs_worker/engines.hpp"
#include "orvane/jobs_worker/worker.hpp"

namespace orvane::jobs_worker {

WorkerServices pipeline_worker_services(const pipeline::PipelineServices& engines = real_engines());

// The worker as a program runs it: the job queue's answers registered for the capture's
// `.mov` hand-off before the start-up recovery reads them, the queue drained on the
// real engines, then the post-record hooks and webhook deliveries it started waited for
// (each within its own time budget or retry schedule) so none is killed with the program.
std::expected<void, OrvaneError> run_processing_worker(
    const config::Config& config, const JobUpdateCallback& on_job_update,
    base::error::MessageSurface messages = base::error::MessageSurface::Desktop);

}  // namespace orvane::jobs_worker
