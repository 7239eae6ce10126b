// The job queue's side of a continued call: job records to the join's view and back.
#include "orvane/jobs/continuation.hpp"

#include "orvane/base/json/record.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/capture/continuation.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/jobs/job_record.hpp"

namespace orvane::jobs {
namespace {

capture::continuation::ContinuationJob continuation_view(const ProcessingJob& job) {
  capture::continuation::ContinuationJob out;
  out.id = job.id;
  out.audio_path = job.audio_path.string();
  out.state = std::string(json::EnumForms<JobState>::forms[static_cast<std::size_t>(job.state)]);
  out.title = job.title;
  if (job.output_path) out.output_path = job.output_path->string();
  if (job.calendar_event) out.calendar_event = json::write(*job.calendar_event);
  out.call_app = job.call_app;
  out.recording_started_at = job.recording_started_at;
  out.recording_finished_at = job.recording_finished_at;
  return out;
}

void take_over(ProcessingJob& job, const capture::continuation::JoinedCall& joined) {
  if (joined.output_path) job.output_path = std::filesystem::path(*joined.output_path);
  if (joined.title) job.title = joined.title;
  if (joined.recording_started_at) job.recording_started_at = joined.recording_started_at;
  if (!job.calendar_event && joined.calendar_event) {
    if (auto event = json::read<calendar::CalendarEvent>(json::dump(*joined.calendar_event))) {
      job.calendar_event = std::move(*event);
    }
  }
  if (!job.call_app && joined.call_app) job.call_app = joined.call_app;
  job.paused_spans.push_back(PausedSpan{joined.previous_duration_ms, joined.gap_ms});
}

}  // namespace

std::expected<std::optional<ProcessingJob>, IoError> join_continued_call(std::string_view id) {
  auto claimed = load_job(id);
  if (!claimed) return std::optional<ProcessingJob>();
  if (!claimed->continues_job) return std::optional<ProcessingJob>(std::move(*claimed));

  std::expected<capture::continuation::JoinedCall, IoError> joined =
      std::unexpected(IoError(IoErrorKind::NotFound, "the first segment's job is gone"));
  if (auto first = load_job(*claimed->continues_job)) {
    joined = capture::continuation::join_into(continuation_view(*first), continuation_view(*claimed));
  }
  base::logging::log_step("call_end_undo_join", "", 0,
                    {{"join", joined.has_value()},
                     {"error", joined ? nlohmann::json(nullptr) : nlohmann::json(joined.error().text())}});

  // The join took a while: the record is read again, under the job's lock, before it
  // is changed.
  return update_job_state(id, [&joined](ProcessingJob& job) {
    job.continues_job.reset();
    if (joined) take_over(job, *joined);
  });
}

void keep_coverage_for_undo(const ProcessingJob& job) { capture::continuation::keep_for_undo(continuation_view(job)); }

}  // namespace orvane::jobs
