// The worker's small decisions, kept apart from its loop so each reads on its own.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/jobs_worker/worker.hpp"

namespace orvane::jobs_worker {

// Both recording times known and less than 10 whole seconds apart.
bool is_short_recording(const jobs::ProcessingJob& job);

// The pre-created note's notes merged in; its title and calendar event when it has them.
void take_over_note(jobs::ProcessingJob& job, const PreCreatedNote& note);

// The library's plain note at `path`, if it is one.
std::optional<PreCreatedNote> library_note(const config::Config& config, const std::filesystem::path& path);

// The job's typed run on the job road, from what its record knows.
pipeline::MeetingRun job_meeting_run(const jobs::ProcessingJob& job, const config::Config& config,
                                     std::optional<notes::templates::Template> note_template,
                                     std::optional<std::filesystem::path> write_into);

std::expected<notes::templates::Template, TemplateError> default_template(const std::string& slug);

// The empty-capture kind of a transcription error that means "nothing to transcribe";
// none for every other error.
std::optional<jobs::EmptyCaptureReason> empty_capture_of(const OrvaneError& error);

// The failed job's message: the error's text, and when the failure is the missing or
// broken model, where the capture is kept and the command that makes its note once a
// model is installed (the queue does not pick a failed job up again).
std::string failure_text(const jobs::ProcessingJob& job, const OrvaneError& error);

// An empty transcript note: nothing to transcribe when the pipeline could tell why, else
// review.
jobs::JobState empty_state(const pipeline::MeetingRun& run);

// The recording health the transcript note carries.
std::optional<note::markdown::RecordingHealth> recording_health_of(const pipeline::MeetingRun& run);

}  // namespace orvane::jobs_worker
