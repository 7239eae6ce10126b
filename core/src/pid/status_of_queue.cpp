// The recording status of the queue as it stands. Kept apart from status.cpp: it is the
// one place the pid module reaches into the jobs module's queue.
#include "orvane/jobs.hpp"
#include "orvane/pid.hpp"

namespace orvane::pid {

RecordingStatus status() { return status_with_active_jobs(jobs::display_jobs(std::nullopt, false)); }

}  // namespace orvane::pid
