// Handing a finished capture to processing: its files move into `jobs/` under a new
// job id (with stems, sidecars and the screen-context folder) and the queued record is
// written last. The job's lock is held from the first move to the record, so a crash in
// between leaves files the next worker adopts (`adopt_orphaned_captures`), and every
// failure before the record moves everything back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/capture/context_store_error.hpp"
#include "orvane/jobs/jobs.hpp"

namespace orvane::jobs {

struct RecordingJobInfo {
  std::optional<std::string> title{};
  std::optional<std::string> user_notes{};
  std::optional<std::string> pre_context{};
  std::optional<std::string> context_session_id{};
  std::optional<calendar::CalendarEvent> calendar_event{};
  std::optional<std::string> template_slug{};
  std::optional<std::string> consent_notice{};
  std::optional<note::markdown::RecordingHealth> recording_health{};
  std::optional<base::timefmt::DateTime> recording_started_at{};
  std::optional<base::timefmt::DateTime> recording_finished_at{};
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  std::optional<note::markdown::ConsentBasis> consent{};
};

// The call's video container still being written by the recorder helper.
struct PendingVideo {
  std::optional<std::uint32_t> helper_pid{};
};

note::markdown::ContentType content_type_for(storage::RecordingMode mode);

// `jobs/<id>.voice.wav` / `.system.wav` for a stem capture, else `jobs/<id>.<ext>`
// ("wav" without a usable extension).
std::filesystem::path job_audio_destination(std::string_view id, const std::filesystem::path& capture);

std::expected<void, IoError> move_capture(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, IoError> move_capture_back(const std::filesystem::path& from, const std::filesystem::path& to,
                                               bool placeholder);
std::expected<void, IoError> move_capture_stems(const std::filesystem::path& from, const std::filesystem::path& to);
void move_active_speaker_sidecar(const std::filesystem::path& from, const std::filesystem::path& to);

std::expected<ProcessingJob, IoError> enqueue_recording(const RecordingJobInfo& info,
                                                        const std::filesystem::path& audio,
                                                        const std::optional<PendingVideo>& pending);

struct CaptureJobInfo {
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  std::optional<std::string> title{};
  std::filesystem::path audio_path{};
  std::optional<std::string> user_notes{};
  std::optional<std::string> pre_context{};
  std::optional<base::timefmt::DateTime> recording_started_at{};
  std::optional<base::timefmt::DateTime> recording_finished_at{};
  std::optional<std::string> context_session_id{};
  std::optional<calendar::CalendarEvent> calendar_event{};
  std::optional<std::string> template_slug{};
  // An id chosen beforehand (a valid job id), so a queueing taken again after a crash
  // finds the job it wrote rather than writing a second; none: a new one.
  std::optional<std::string> id{};
};

// Queues a capture that stays where it is.
std::expected<ProcessingJob, IoError> enqueue_capture_job(const CaptureJobInfo& info);
// Queues a second name (hard link, else a copy) of a file that must stay where it is.
std::expected<ProcessingJob, IoError> enqueue_preserved_capture_job(const CaptureJobInfo& info);

// The desktop context store's mark, handed in by the program that owns the store;
// unset, a job with a session is queued with a warning.
std::function<std::expected<void, capture::screen::ContextStoreError>(const ProcessingJob&, const std::string& audio)>&
mark_capture_session_processing();
void mark_context_session_processing(const ProcessingJob& job, const std::string& audio);
// The same store's link to a session's moved screen-context folder.
std::function<std::expected<void, capture::screen::ContextStoreError>(const std::string& session, const std::filesystem::path& dir)>&
relink_screen_context_directory();

// Capture files in `jobs/` with a job-shaped name whose record was never written (the
// enqueueing process died between the move and the record) and whose lock is free:
// each gets a queued record. The ids adopted.
std::vector<std::string> adopt_orphaned_captures();

}  // namespace orvane::jobs
