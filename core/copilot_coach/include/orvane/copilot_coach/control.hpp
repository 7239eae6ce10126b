// The coach session's control files in the data directory: the owner's `copilot.pid`,
// the `copilot.pause` and `copilot.stop` markers, a pending rating in
// `copilot.feedback.json` and the status in `copilot-status.json`. They are the only
// channel between the session owner and the processes that steer or watch it. Every
// file is written owner-only and replaced whole, so a reader never sees a part.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/copilot/status.hpp"
#include "orvane/copilot_coach/nudge_policy.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::copilot_coach {

struct CopilotFeedbackRequest {
  std::string nudge_id;
  NudgeFeedback feedback = NudgeFeedback::Helpful;

  static const json::Record<CopilotFeedbackRequest>& json_record();
  bool operator==(const CopilotFeedbackRequest&) const = default;
};

namespace control {

std::filesystem::path pid_path();
std::filesystem::path pause_path();
std::filesystem::path stop_path();
std::filesystem::path feedback_path();
std::filesystem::path status_path();

// Claims `copilot.pid` for this process while the guard lives.
std::expected<storage::PidGuard, PidError> create_session_guard();

// Removes `copilot.pause`; one already gone is success.
std::expected<void, IoError> request_resume();

// The status a session without a file shows: inactive, "tui", "not attached", the
// engine off.
copilot::CopilotSessionStatus default_session_status();

// The status file, or the default when it cannot be read or parsed, with `active` and
// `pid` taken from whether a live process holds `copilot.pid` now (a dead owner's file
// is removed on the way). Never fails.
copilot::CopilotSessionStatus read_session_status();

std::expected<void, IoError> write_session_status(const copilot::CopilotSessionStatus& status);

// Removes the pause and stop markers and the pending rating, in that order; the first
// failure other than a missing file stops it.
std::expected<void, IoError> clear_session_controls();

// Creates the parent folder and replaces the file with `bytes`.
std::expected<void, IoError> write_control_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the waiting rating, if any, whole: written to a unique 0600 sibling and
// renamed into place, so the session never reads half a request.
std::expected<void, IoError> request_feedback(const CopilotFeedbackRequest& request);

// The waiting rating, taken at most once: the file is first renamed to this process's
// claim name, so a request written meanwhile stays for the next take instead of being
// removed unread; then the claim is read and removed. A malformed request (InvalidData)
// is reported once and then gone.
std::expected<std::optional<CopilotFeedbackRequest>, IoError> take_feedback_request();

// The line the status shows about the model: "Using your online AI model." when it runs
// off this computer, "Using your local AI model." otherwise; nothing for an inactive
// session or one without a provider.
std::optional<std::string_view> user_model_summary(const copilot::CopilotSessionStatus& status);

}  // namespace control
}  // namespace orvane::copilot_coach
