// The combined recording status: who records (from the observation) and what is being
// processed (from the queue's first active job, else from the processing status file).
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/status.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

storage::ProcessingStatus from_first_job(const std::vector<ProcessingJob>& jobs) {
  const ProcessingJob& job = jobs.front();
  storage::ProcessingStatus status;
  status.processing = true;
  status.stage = job.stage;
  if (!status.stage)
    if (auto stage = jobs::default_stage(job.state)) status.stage = std::string(*stage);
  if (job.title) status.title = job.title;
  else if (job.output_path) status.title = job.output_path->string();
  status.job_id = job.id;
  status.job_count = jobs.size();
  status.owner_pid = job.owner_pid.value_or(0);
  status.mode = job.mode;
  return status;
}

double seconds_between(const struct timespec& from, const struct timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

// How long the recording has run: from the claim of its pid file, written once when it
// began, to now. The recorder writes the WAV all the time, so the WAV's own time says
// only how recently it was written (near zero). None when the WAV's status cannot be
// read or its time lies in the future; the WAV's time stands in when the pid file's
// cannot be read.
std::optional<double> recording_elapsed_secs(const fs::path& wav, const fs::path& pid_file) {
  struct stat wav_st{};
  struct timespec now{};
  if (::stat(wav.c_str(), &wav_st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  if (seconds_between(wav_st.st_mtim, now) < 0) return std::nullopt;
  struct stat pid_st{};
  const struct timespec began = ::stat(pid_file.c_str(), &pid_st) == 0 ? pid_st.st_mtim : wav_st.st_mtim;
  return std::max(0.0, seconds_between(began, now));
}

}  // namespace

ordered_json to_json(const RecordingStatus& status) {
  ordered_json doc = ordered_json::object();
  doc["recording"] = status.recording;
  doc["processing"] = status.processing;
  doc["processing_stage"] = or_null(status.processing_stage);
  doc["recording_mode"] =
      status.recording_mode ? ordered_json(storage::recording_mode_name(*status.recording_mode)) : ordered_json(nullptr);
  doc["processing_title"] = or_null(status.processing_title);
  doc["processing_job_id"] = or_null(status.processing_job_id);
  doc["processing_job_count"] = status.processing_job_count;
  doc["pid"] = or_null(status.pid);
  doc["duration_secs"] = or_null(status.duration_secs);
  doc["wav_path"] = or_null(status.wav_path);
  doc["mic_muted"] = status.mic_muted;
  doc["missing_source"] = or_null(status.missing_source);
  doc["missing_since"] = or_null(status.missing_since);
  return doc;
}

namespace pid {

RecordingStatus status_with_active_jobs(const std::vector<ProcessingJob>& active_jobs) {
  storage::ProcessingStatus processing = active_jobs.empty() ? storage::pid::read_processing_status() : from_first_job(active_jobs);
  RecordingStatus status;
  // A queued job no worker holds the queue for is waiting, not being processed.
  status.processing = processing.processing && worker_active();
  status.processing_stage = std::move(processing.stage);
  status.processing_title = std::move(processing.title);
  status.processing_job_id = std::move(processing.job_id);
  status.processing_job_count = processing.job_count;

  const auto read_missing = [&status] {
    if (auto missing = storage::pid::read_missing_source()) {
      status.missing_source = std::move(missing->source);
      status.missing_since = std::move(missing->since);
    }
  };
  // An observation that fails counts as "not recording": the status never fails.
  auto observed = storage::pid::check_recording_observed();
  const std::optional<storage::Holder> owner = observed ? observed->owner : std::nullopt;
  if (!owner) {
    status.recording_mode = processing.mode;
    // A live transcript or a dictation listens without recording, and may miss its
    // microphone too; a file no running listener holds is a dead one's.
    const auto dir = base::data_dir();
    if (storage::pid::holder(dir / base::data_files::live_transcript_pid) ||
        storage::pid::holder(dir / base::data_files::dictation_pid))
      read_missing();
    return status;
  }
  status.recording = true;
  // As its owner numbers itself; none while its claim has not written it.
  if (owner->pid != 0) status.pid = owner->pid;
  const fs::path wav = storage::pid::current_wav_path();
  status.wav_path = base::text::to_valid_utf8(wav.native());
  status.duration_secs = recording_elapsed_secs(wav, storage::pid::recording_pid_path());
  if (auto metadata = storage::pid::read_recording_metadata()) status.recording_mode = metadata->mode;
  status.mic_muted = base::util::shared_file::present(base::data_dir() / base::data_files::mic_mute);
  read_missing();
  return status;
}

RecordingStatus recording_status() { return status_with_active_jobs(jobs::display_jobs(std::nullopt, false)); }

}  // namespace pid

}  // namespace orvane::jobs
