// The single processing worker of a data directory: it holds `processing-worker.pid`,
// repairs what an earlier worker left, then takes queued jobs oldest first and carries
// each capture to a finished note, running deferred speaker passes only while nothing
// is queued. The pipeline sits below nothing here: transcription, enrichment, speaker
// refinement and the other neighbours arrive through `WorkerServices`, so the worker
// runs on scripted fakes in tests and on the real pipeline in the programs.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/notes/templates.hpp"

namespace orvane::jobs {

// What the transcriber is told about the capture besides its audio.
struct CaptureContext {
  std::optional<templates::Template> note_template;
  std::optional<std::string> user_notes;
  std::optional<std::string> pre_context;
  std::optional<markdown::ConsentBasis> consent;
  std::optional<std::string> consent_notice;
  std::optional<calendar::CalendarEvent> calendar_event;
  std::optional<timefmt::DateTime> recording_started_at;
  std::optional<timefmt::DateTime> recording_finished_at;
  std::optional<markdown::RecordingHealth> recording_health;
  std::optional<std::string> context_session_id;
  std::optional<std::string> call_app;
  std::optional<timefmt::DateTime> call_ended_at;
  std::vector<PausedSpan> paused_spans;
  // A note an earlier attempt of this job (or the call it continues) already wrote:
  // the transcriber rewrites it instead of writing a second one.
  std::optional<std::filesystem::path> write_into;
};

struct TranscribeRequest {
  std::filesystem::path audio_path;
  markdown::ContentType content_type = markdown::ContentType::Meeting;
  std::optional<std::string> title;
  CaptureContext context;
};

// The transcript note as the worker needs it; `pipeline` carries the pipeline's own
// artifact through to enrichment untouched.
struct TranscriptArtifact {
  markdown::WriteResult note;
  std::optional<markdown::RecordingHealth> recording_health;
  bool empty = false;
  // Why the capture was empty, when the pipeline could tell; none needs review.
  std::optional<EmptyCaptureReason> speech_verdict;
  std::any pipeline;
};

// A speaker pass enrichment left for later.
struct SpeakerPass {
  std::string job_id;
  std::filesystem::path note_path;
  std::any request;
};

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

// Enrichment reports its stages 1 (speakers), 2 (summary) and 3 (saving).
using ProgressReporter = std::function<void(int stage)>;

struct WorkerServices {
  std::function<std::expected<TranscriptArtifact, OrvaneError>(const TranscribeRequest&, const Config&)> transcriber;
  // Enriches the note in place; may change the artifact; an error's text fails the job.
  std::function<std::expected<std::optional<SpeakerPass>, std::string>(
      const std::filesystem::path& audio, TranscriptArtifact& artifact, const Config&, const ProcessingJob&,
      const ProgressReporter&)>
      enrich;
  std::function<SpeakerPassResult(const SpeakerPass&)> refine_speakers;
  // Both start threads of their own and never report back.
  std::function<void(const Config&, const std::filesystem::path& note)> post_record_hook;
  std::function<void(const Config&, const std::filesystem::path& note)> meeting_ready;
  // The desktop context store's session marks; an error text is a warning.
  std::function<std::expected<void, std::string>(const ProcessingJob&, const std::string& reason)>
      mark_session_failed;
  std::function<std::expected<void, std::string>(const ProcessingJob&, std::optional<EmptyCaptureReason> verdict)>
      mark_session_complete;
  std::function<std::expected<void, std::string>(const std::string& session, const timefmt::DateTime& at)>
      mark_session_discarded;
  std::function<std::expected<std::string, std::string>(const Config&)> refresh_qmd_collection;
  // The pre-created note of a recording, when the note at the path is one; unset, the
  // plain notes of the library (new_note::for_recording).
  std::function<std::optional<PreCreatedNote>(const Config&, const std::filesystem::path&)> note_for_recording;
  std::function<std::expected<templates::Template, std::string>(const std::string& slug)> resolve_template;
};

// Both front ends pass a callable that does nothing; tests watch the job through it.
using JobUpdateCallback = std::function<void(const ProcessingJob&)>;

// Drains the queue and returns; the guard error when another worker runs, the I/O
// error when a job record cannot be stored (the worker stops there).
std::expected<void, OrvaneError> process_pending_jobs_with_transcriber(const Config& config,
                                                                       const JobUpdateCallback& on_job_update,
                                                                       const WorkerServices& services);

// The transcript note's path, title, word count and recording health onto the job.
void apply_transcript_artifact(ProcessingJob& job, const TranscriptArtifact& artifact);

// Recordings shorter than this leave a pre-created note as the user wrote it.
inline constexpr std::int64_t short_recording_secs = 10;

}  // namespace orvane::jobs
