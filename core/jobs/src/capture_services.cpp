// The job queue's answers to the capture's `.mov` hand-off.
#include "orvane/jobs/capture_services.hpp"

#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/job_record.hpp"
#include "native_call_warning.hpp"

namespace orvane::jobs {

capture::mov_handoff::JobServices capture_job_services() {
  capture::mov_handoff::JobServices services;
  services.load_job = [](const std::string& id) -> std::optional<capture::mov_handoff::JobFacts> {
    auto job = load_job(id);
    if (!job) return std::nullopt;
    return capture::mov_handoff::JobFacts{job->audio_path.string(),
                                 std::string(json::EnumForms<JobState>::forms[static_cast<std::size_t>(job->state)])};
  };
  services.add_warning = [](const std::string& id, const std::string& warning) {
    if (auto added = add_native_call_warning(id, warning); !added) {
      spdlog::warn("could not record the native call warning on its job job_id={} error={}", id, added.error().text());
    }
  };
  return services;
}

void register_capture_job_services() { capture::mov_handoff::job_services() = capture_job_services(); }

}  // namespace orvane::jobs
