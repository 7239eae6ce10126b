// Small operations several desktop features share: announcing finished jobs once,
// taking the pending dictation, the live-asset step's log line, the fixed texts of the
// capture and retry states, the native-call capture warning, whether this
// application's own focused element takes text, the permission rows shown after a
// request, and the frontmost application's name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_main/accessibility_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::jobs {
struct ProcessingJob;
}
namespace orvane::note::markdown {
struct CaptureWarning;
}
namespace orvane::platform::desktop_context {
class WindowProbe;
}

namespace orvane::desktop_main::main {

enum class CapturePhase { idle, recording, stopping, processing };
enum class CaptureMode { meeting, quick_thought, dictation, live_transcript };
enum class SummaryRetryStatus { scheduled, resolved, gave_up };

// The forms the pages read: "idle" ... "processing"; "meeting", "quick-thought",
// "dictation", "live-transcript"; "scheduled", "resolved", "gave_up".
std::string_view capture_kind_label(CapturePhase phase);
std::string_view capture_mode_label(CaptureMode mode);
std::string_view summary_retry_status_scheduled(SummaryRetryStatus status);

// What announcing finished jobs uses; while the job list, the notice or the
// announcement is unset no job is announced.
struct ProcessingNoticeServices {
  std::function<std::vector<jobs::ProcessingJob>(base::timefmt::Clock::time_point since)> terminal_jobs_written_since;
  // The outcome a job is announced with; none: the job is not announced.
  std::function<std::optional<desktop_state::LatestOutput>(const jobs::ProcessingJob& job)> capture_outcome_notice;
  // True when the job's output was recorded and announced.
  std::function<bool(const desktop_state::LatestOutput& notice)> announce_finished_output;
  // The display text of the current processing summary; none when no job is active.
  std::function<std::optional<std::string>()> processing_summary_text;
  // The shared flag that a processing summary exists, and the status text.
  desktop_state::Flag processing_summary_exists;
  std::function<void(std::optional<std::string> text)> set_status_text;
};

// A job's end as the announcements know it: its id, how and when it ended. A job run
// again (a failed one retried) and ended again is a new end, told anew.
std::string job_ending(const jobs::ProcessingJob& job);

// Announces, in the order given, each job's end since `since` that is not in `announced`
// (by `job_ending`) and has a notice, adding it once announced (an end not announced is
// offered again next time); the processing status is refreshed after each job that had
// a notice.
void processing_notices_since(base::timefmt::Clock::time_point since, const ProcessingNoticeServices& services,
                              std::set<std::string>& announced);

// Moves the pending dictation out, leaving the slot empty.
std::optional<std::string> take_pending_dictation(desktop_state::Guarded<std::optional<std::string>>& slot);

// One "live_asset_install" line: the asset, whether it worked, and the success or
// error text, with the whole milliseconds since `started` (0 for a start in the future).
void install_live_assets(std::string_view asset, desktop_state::Instant started, bool ok, std::string_view detail);

// Appends the warning "native-call-capture-warning" (both sources, inferred) with
// `message`; callers check that no warning with that message is there yet.
void native_call_warning_key(std::vector<note::markdown::CaptureWarning>& warnings, std::string message);

// Whether this application's focused element is a text input whose value can be
// edited (a password field is not); an error text when it cannot be read.
std::expected<bool, AccessibilityError> read_own_focused_element(const desktop_state::Shell& shell);

// Text fit to hand to the accessibility layer: valid UTF-8 without a NUL.
std::expected<std::string, AccessibilityError> platform_string_from_str(std::string_view text);

}  // namespace orvane::desktop_main::main

namespace orvane::desktop_main::commands {

// The frontmost application's name; none when it cannot be learned, is blank, or is
// this application itself.
std::optional<std::string> frontmost_app_name(platform::desktop_context::WindowProbe& probe);

}  // namespace orvane::desktop_main::commands
