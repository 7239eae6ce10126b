// A native call's warning on its job: the recording-health block gains one capture
// warning (the `.mov` hand-off reports a video container that did not finalize). The
// record is rewritten where it lives (active or archived); the state is not changed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/jobs/jobs.hpp"

namespace orvane::jobs {

// The updated job, nothing when no job has this id, or the write's error.
std::expected<std::optional<ProcessingJob>, IoError> add_native_call_warning(std::string_view id,
                                                                             const std::string& message);

}  // namespace orvane::jobs
