// What the job queue answers the capture's `.mov` hand-off (which sits below it and so
// cannot ask itself): a job's audio and state, and the native-call warning. A program
// registers them once at start-up with `register_capture_job_services`.
#pragma once

#include "orvane/capture/mov_handoff.hpp"

namespace orvane::jobs {

capture::mov_handoff::JobServices capture_job_services();
void register_capture_job_services();

}  // namespace orvane::jobs
