// Appending a native-call capture warning to a stored job.
#include "native_call_warning.hpp"

#include "orvane/jobs/store.hpp"

namespace orvane::jobs {

std::expected<std::optional<ProcessingJob>, IoError> add_native_call_warning(std::string_view id,
                                                                             const std::string& message) {
  return update_job_state(id, [&message](ProcessingJob& job) {
    if (!job.recording_health) job.recording_health = note::markdown::RecordingHealth{};
    job.recording_health->capture_warnings.push_back(
        {note::markdown::FailureKind::other("native-call-capture-warning"), note::markdown::CaptureSource::Both, message,
         note::markdown::DiagnosticConfidence::Inferred});
  });
}

}  // namespace orvane::jobs
