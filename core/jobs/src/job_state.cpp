// The stage texts of the job states.
#include <array>

#include "orvane/jobs/jobs.hpp"

namespace orvane::jobs {

std::optional<std::string_view> default_stage(JobState state) {
  static constexpr std::array<std::string_view, 10> stages = {
      "Queued for processing", "Transcribing meeting", "Transcript ready, enriching artifact",
      "Separating speakers", "Generating summary", "Saving artifact",
      "Needs review \u2014 raw capture preserved", "Nothing to transcribe", "", "Processing failed",
  };
  if (state == JobState::Complete) return std::nullopt;
  return stages[static_cast<std::size_t>(state)];
}

}  // namespace orvane::jobs
