#include "orvane/jobs_worker/worker_pipeline.hpp"

#include <memory>

#include "orvane/capture/screen.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/after_write_hooks.hpp"
#include "orvane/graph/context_marks.hpp"
#include "orvane/jobs/job_record.hpp"
#include "orvane/jobs/capture_services.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/post_record_hook.hpp"
#include "context_marked.hpp"

namespace orvane::jobs_worker {

namespace fs = std::filesystem;

namespace {

namespace context = graph::context_store;

// The context store's marks at the end of a job, with the job record's times.
void mark_sessions_in_the_store(WorkerServices& worker) {
  worker.mark_session_failed = [](const jobs::ProcessingJob& job, const std::string& reason) -> Marked {
    return marked(context::mark_capture_session_failed(*job.context_session_id, job.finished_at, reason, std::nullopt));
  };
  worker.mark_session_complete = [](const jobs::ProcessingJob& job, std::optional<jobs::EmptyCaptureReason>) -> Marked {
    json::Json patch = json::Json::object();
    patch["job_id"] = job.id;
    patch["job_state"] = std::string(json::enum_form(job.state));
    std::optional<fs::path> audio;
    if (!job.audio_path.empty()) audio = job.audio_path;
    return marked(context::mark_capture_session_complete(*job.context_session_id, *job.output_path, audio,
                                                         job.content_type, job.finished_at, patch));
  };
  worker.mark_session_discarded = [](const std::string& session, const base::timefmt::DateTime& at) -> Marked {
    return marked(context::mark_capture_session_discarded(session, at, [](const context::ScreenContextStatus& status) {
      (void)capture::screen::write_current_session_status(status);
    }));
  };
}

}  // namespace

WorkerServices pipeline_worker_services(const pipeline::PipelineServices& given) {
  auto engines = std::make_shared<const pipeline::PipelineServices>(given);
  WorkerServices worker;
  worker.transcribe = [engines](pipeline::MeetingRun& run) {
    return pipeline::advance(run, *engines, pipeline::RunStage::Transcribe);
  };
  worker.enrich = [engines](pipeline::MeetingRun& run) -> std::expected<void, WorkerError> {
    auto done = pipeline::advance(run, *engines, pipeline::RunStage::AfterWrite);
    if (!done) return std::unexpected(WorkerError(std::move(done.error())));
    return {};
  };
  worker.refine_speakers = [engines](pipeline::MeetingRun& run) {
    if (auto done = pipeline::advance(run, *engines, pipeline::RunStage::SpeakerPass); !done)
      return SpeakerPassResult{false, done.error().text(), 0};
    SpeakerPassResult result;
    if (!run.deferred.refinement) return result;
    result.rewritten = run.deferred.refinement->rewritten;
    result.speakers = run.deferred.refinement->speakers;
    if (run.deferred.refinement->skipped) result.skipped = std::string(*run.deferred.refinement->skipped);
    return result;
  };
  mark_sessions_in_the_store(worker);
  // The refresh only ever retires the old mirror, so what it says is a warning.
  worker.refresh_qmd_collection = [](const config::Config& config) -> std::expected<std::string, WorkerError> {
    return std::unexpected(WorkerError::Failed{knowledge::refresh_qmd_collection(config)});
  };
  worker.when_final.push_back(note::function_hook("post-record hook", [](const note::WrittenNote& note) {
    pipeline::run_post_record_hook(note.config, note.path);
    return std::expected<void, note::AfterWriteError>{};
  }));
  worker.when_final.push_back(events_automations::meeting_ready_hook());
  return worker;
}

std::expected<void, OrvaneError> run_processing_worker(const config::Config& config, const JobUpdateCallback& on_job_update,
                                                       base::error::MessageSurface messages) {
  jobs::register_capture_job_services();
  // What a killed run left unsent goes out beside this run's work.
  events_automations::resume_pending_deliveries(config);
  auto drained = process_pending_jobs_with_transcriber(config, on_job_update, pipeline_worker_services(real_engines(messages)));
  pipeline::wait_for_post_record_hooks(pipeline::HookLimits{}.wall_clock);
  events_automations::wait_for_deliveries();
  return drained;
}

}  // namespace orvane::jobs_worker
