#include "orvane/jobs/job_record.hpp"

#include "orvane/base/json/data_path.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::json {

const Record<jobs::PausedSpan>& RecordOf<jobs::PausedSpan>::get() {
  static const Record<jobs::PausedSpan> r{"jobs::PausedSpan",
                                    {
                                        required("start_ms", &jobs::PausedSpan::start_ms),
                                        required("len_ms", &jobs::PausedSpan::len_ms),
                                    }};
  return r;
}

const Record<jobs::ProcessingJob>& RecordOf<jobs::ProcessingJob>::get() {
  using J = jobs::ProcessingJob;
  constexpr Write omit = Write::unless_empty;
  static const Record<J> r{
      "ProcessingJob",
      {
          required("id", &J::id),
          required("mode", &J::mode),
          required("content_type", &J::content_type),
          optional("title", &J::title, omit),
          required<json::DataPathCodec>("audio_path", &J::audio_path),
          optional_defaulted<json::OptionalDataPathCodec>("output_path", &J::output_path, omit),
          required("state", &J::state),
          optional_defaulted("stage", &J::stage, omit),
          required("created_at", &J::created_at),
          optional_defaulted("started_at", &J::started_at, omit),
          optional_defaulted("finished_at", &J::finished_at, omit),
          optional_defaulted("notice_dismissed_at", &J::notice_dismissed_at, omit),
          optional_defaulted("recording_started_at", &J::recording_started_at, omit),
          optional_defaulted("recording_finished_at", &J::recording_finished_at, omit),
          optional_defaulted("context_session_id", &J::context_session_id, omit),
          optional_defaulted("user_notes", &J::user_notes, omit),
          optional_defaulted("pre_context", &J::pre_context, omit),
          optional_defaulted("consent", &J::consent, omit),
          optional_defaulted("consent_notice", &J::consent_notice, omit),
          optional_defaulted("calendar_event", &J::calendar_event, omit),
          optional_defaulted("template_slug", &J::template_slug, omit),
          optional_defaulted("recording_health", &J::recording_health, omit),
          optional_defaulted("word_count", &J::word_count, omit),
          optional_defaulted("error", &J::error, omit),
          optional_defaulted("owner_pid", &J::owner_pid, omit),
          defaulted("retry_count", &J::retry_count),
          optional_defaulted("call_ended_at", &J::call_ended_at, omit),
          optional_defaulted("call_app", &J::call_app, omit),
          optional_defaulted("empty_capture", &J::empty_capture, omit),
          optional_defaulted("continues_job", &J::continues_job, omit),
          defaulted("paused_spans", &J::paused_spans, omit),
          defaulted("speakers_pending", &J::speakers_pending, omit),
          optional_defaulted("run_stage", &J::run_stage, omit),
      }};
  return r;
}

}  // namespace orvane::json

namespace orvane::jobs {

json::Read<jobs::ProcessingJob> parse_job(std::string_view text) { return json::read<jobs::ProcessingJob>(text); }

std::string job_text(const jobs::ProcessingJob& job) { return json::dump(json::write(job), true); }

}  // namespace orvane::jobs
