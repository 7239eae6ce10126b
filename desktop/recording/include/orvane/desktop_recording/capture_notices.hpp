// The one short outcome the desktop shows after a capture was processed: notes ready,
// nothing heard, the microphone silent or unavailable, call audio blocked, or
// processing failed with the raw capture kept; and the failure brought back at start-up.
// Posting and storing the outcome belong to the callers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/capture_slots.hpp"

namespace orvane::jobs {
struct ProcessingJob;
}

namespace orvane::desktop_recording::commands {

// What the platform allows the capture: the microphone, and call audio (on Linux an
// X11 session).
struct CaptureAccess {
  bool microphone_authorized = false;
  bool screen_capture_granted = false;
};
using AccessProbe = std::function<CaptureAccess()>;
// The platform's answer now (capture's permission facts).
CaptureAccess current_capture_access();

// The outcome of a saved output file, by how its front matter says it came out, titled
// with the note's own title; `title` only when the note has none that reads.
desktop_state::LatestOutput saved_output_outcome(const std::filesystem::path& output, const std::string& title);

// The outcome of a terminal job; none for a job still queued or running, or a complete
// job without an output. `access` is asked only for a silent capture.
std::optional<desktop_state::LatestOutput> capture_outcome_notice(const jobs::ProcessingJob& job,
                                                                  const AccessProbe& access);
std::optional<desktop_state::LatestOutput> capture_outcome_notice(const jobs::ProcessingJob& job);

// Of `jobs` (the job display with recent terminal jobs), the newest failed or
// needs-review job of the last three days that still needs the user, as its outcome
// with the start-up detail.
std::optional<desktop_state::LatestOutput> pending_recovery_outcome(const std::vector<jobs::ProcessingJob>& jobs,
                                                                    base::timefmt::Clock::time_point now,
                                                                    const AccessProbe& access);

// Once at start-up: unless the slot already holds an outcome, stores the pending one.
void notify_pending_recovery(desktop_state::Guarded<std::optional<desktop_state::LatestOutput>>& slot);

}  // namespace orvane::desktop_recording::commands
