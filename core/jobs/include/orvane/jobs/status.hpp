// The combined recording status: who records (from the recording observation) and what
// is being processed (from the queue's first active job, else the processing status file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/jobs/jobs.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::jobs {

// Recording and processing at a glance; `pid`, `duration_secs` and `wav_path` only
// while recording.
struct RecordingStatus {
  bool recording = false;
  bool processing = false;
  std::optional<std::string> processing_stage;
  std::optional<storage::RecordingMode> recording_mode;
  std::optional<std::string> processing_title;
  std::optional<std::string> processing_job_id;
  std::uint64_t processing_job_count = 0;
  std::optional<std::uint32_t> pid;
  std::optional<double> duration_secs;
  std::optional<std::string> wav_path;
  // While recording: the microphone is muted (`pellum mic-toggle`), and the source a
  // two-source recording goes on without, since when (RFC 3339).
  bool mic_muted = false;
  std::optional<std::string> missing_source;
  std::optional<std::string> missing_since;

  bool operator==(const RecordingStatus&) const = default;
};

// The command line's form: every field in record order, absent values as null.
nlohmann::ordered_json to_json(const RecordingStatus& status);

namespace pid {

// The status with processing taken from the first of `active_jobs` (the queue's active
// jobs in display order), or from `processing-status.json` when there are none; it says
// processing only while a worker holds its lock.
RecordingStatus status_with_active_jobs(const std::vector<ProcessingJob>& active_jobs);
// The same over the queue as it stands (jobs::display_jobs, without archived jobs).
RecordingStatus recording_status();

}  // namespace pid

}  // namespace orvane::jobs
