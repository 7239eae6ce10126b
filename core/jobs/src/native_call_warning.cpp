// Appending a native-call capture warning to a stored job.
#include "orvane/jobs/native_call_warning.hpp"

#include "orvane/jobs/store.hpp"

namespace orvane::jobs {

std::expected<std::optional<ProcessingJob>, IoError> add_native_call_warning(std::string_view id,
                                                                             const std::string& message) {
  return update_job_state(id, [&message](ProcessingJob& job) {
    if (!job.recording_health) job.recording_health = markdown::RecordingHealth{};
    job.recording_health->capture_warnings.push_back(
        {markdown::FailureKind::other("native-call-capture-warning"), markdown::CaptureSource::Both, message,
         markdown::DiagnosticConfidence::Inferred});
  });
}

}  // namespace orvane::jobs
