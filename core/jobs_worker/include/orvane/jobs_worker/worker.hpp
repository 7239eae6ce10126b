// The single processing worker of a data directory: it holds `processing-worker.pid`,
// repairs what an earlier worker left, then takes queued jobs oldest first and carries
// each capture's typed run (pipeline::MeetingRun) to a finished note, running deferred
// speaker passes only while nothing is queued. The road's legs and the neighbours
// arrive through `WorkerServices`, so the worker runs on scripted fakes in tests and
// on the real pipeline in the programs (worker_pipeline.hpp wires those).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/capture/context_store_error.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs_worker/worker_error.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::jobs_worker {

struct SpeakerPassResult {
  bool rewritten = false;
  std::optional<std::string> skipped;
  std::uint64_t speakers = 0;
};

// A note written before its recording, as the worker takes it over.
struct PreCreatedNote {
  std::vector<std::string> notes;
  std::optional<std::string> title;
  std::optional<calendar::CalendarEvent> calendar_event;
};

struct WorkerServices {
  // The job road over the job's typed run: up to its transcript note; on to the note
  // completed in place (a speaker pass left for later stays on `run.deferred`; an error's
  // text fails the job); the deferred speaker pass.
  std::function<std::expected<void, OrvaneError>(pipeline::MeetingRun&)> transcribe;
  std::function<std::expected<void, WorkerError>(pipeline::MeetingRun&)> enrich;
  std::function<SpeakerPassResult(pipeline::MeetingRun&)> refine_speakers;
  // Once a job's note is final (after its deferred speaker pass, if any), in order: the
  // user's post-record hook, the meeting-ready notice. Each starts what it needs; a
  // failure is a warning.
  note::AfterWriteHooks when_final;
  // The desktop context store's session marks; an error text is a warning.
  std::function<std::expected<void, capture::screen::ContextStoreError>(const jobs::ProcessingJob&, const std::string& reason)>
      mark_session_failed;
  std::function<std::expected<void, capture::screen::ContextStoreError>(const jobs::ProcessingJob&, std::optional<jobs::EmptyCaptureReason> verdict)>
      mark_session_complete;
  std::function<std::expected<void, capture::screen::ContextStoreError>(const std::string& session, const base::timefmt::DateTime& at)>
      mark_session_discarded;
  std::function<std::expected<std::string, WorkerError>(const config::Config&)> refresh_qmd_collection;
  // The pre-created note of a recording, when the note at the path is one; unset, the
  // plain notes of the library (jobs::new_note::for_recording).
  std::function<std::optional<PreCreatedNote>(const config::Config&, const std::filesystem::path&)> note_for_recording;
  std::function<std::expected<notes::templates::Template, TemplateError>(const std::string& slug)> resolve_template;
};

// Both front ends pass a callable that does nothing; tests watch the job through it.
using JobUpdateCallback = std::function<void(const jobs::ProcessingJob&)>;

// Drains the queue and returns; the guard error when another worker runs, the I/O
// error when a claimed job's record cannot be stored (the worker stops there). A queued
// job that cannot be claimed (its lock held, its record unwritable or gone) is logged
// once, left queued and passed over for the rest of this run.
std::expected<void, OrvaneError> process_pending_jobs_with_transcriber(const config::Config& config,
                                                                       const JobUpdateCallback& on_job_update,
                                                                       const WorkerServices& services);

// The transcript note's path, title, word count and recording health onto the job.
void apply_transcript_note(jobs::ProcessingJob& job, const pipeline::MeetingRun& run);

// Recordings shorter than this leave a pre-created note as the user wrote it.
inline constexpr std::int64_t short_recording_secs = 10;

}  // namespace orvane::jobs_worker
