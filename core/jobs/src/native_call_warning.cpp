// Appending a native-call capture warning to a stored job.
#include "orvane/jobs/native_call_warning.hpp"

#include "orvane/jobs/job_files.hpp"

namespace orvane::jobs {

std::expected<std::optional<ProcessingJob>, IoError> add_native_call_warning(std::string_view id,
                                                                             const std::string& message) {
  auto loaded = load_job_with_source(id);
  if (!loaded) return std::optional<ProcessingJob>();
  auto& job = loaded->job;
  if (!job.recording_health) job.recording_health = markdown::RecordingHealth{};
  job.recording_health->capture_warnings.push_back(
      {markdown::FailureKind::other("native-call-capture-warning"), markdown::CaptureSource::Both, message,
       markdown::DiagnosticConfidence::Inferred});
  const auto dir = loaded->source == JobSource::Active ? jobs_dir() : archive_dir();
  if (auto written = write_job_to(dir / (std::string(id) + ".json"), job); !written) {
    return std::unexpected(written.error());
  }
  return std::optional(job);
}

}  // namespace orvane::jobs
