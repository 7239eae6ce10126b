// Acting on the permission rows: onboarding's request for microphone or screen access
// (one request at a time, answered with fresh rows once decided), the repair of an
// Accessibility or Input Monitoring entry, and the monitor that tells the pages when a
// permission was lost (after a short confirmation) or came back. The rows themselves
// are capture's; they arrive here through services, as the front-end's JSON.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_settings/permission_error.hpp"

namespace orvane::desktop_settings::permission_requests {

// The process's pending-request mark: set while a request this command raised waits
// for its decision.
std::atomic<bool>& pending_request_mark();

// The platform's request for `kind` ("microphone" or "screenRecording"). It calls the
// completion once the user has decided (at once when that happened before) and
// answers nothing, or answers why not; a completion destroyed uncalled means the
// decision is lost.
using PlatformRequest =
    std::function<std::expected<void, PermissionError>(std::string_view kind, std::function<void()> completion)>;

struct RequestServices {
  // Runs the job on the main thread; false when the main thread cannot be reached.
  std::function<bool(std::function<void()> job)> to_main;
  PlatformRequest platform_request;
  // The microphone row, then the screen-recording row, as a JSON array.
  std::function<nlohmann::ordered_json()> rows;
  std::chrono::milliseconds decision_wait{std::chrono::seconds(90)};
  std::atomic<bool>* pending = &pending_request_mark();
};

// The two rows' JSON text once the user has decided, or the refusal.
std::expected<std::string, PermissionError> cmd_pellum_request_permission(std::string_view kind,
                                                                          const RequestServices& services);

}  // namespace orvane::desktop_settings::permission_requests

namespace orvane::desktop_settings::commands {

// The platform call for microphone or screen access, with a completion that clears the
// pending mark when it is called or dropped. Other kinds clear the mark and answer
// "Only microphone and system-audio recording access can be requested here.".
std::expected<void, permission_requests::PermissionError> request_recording_permission(
    std::string_view kind, std::function<void()> completion, const permission_requests::PlatformRequest& platform,
    std::atomic<bool>& pending);

}  // namespace orvane::desktop_settings::commands

namespace orvane::desktop_settings::permission_repair {

// What a run of the privacy database's reset tool hands back to its caller.
struct ToolRun {
  int status = 0;
  std::string out;
  std::string err;
};

inline constexpr std::string_view tccutil_not_available = "tccutil is not available on this platform.";

// The reset tool of macOS's privacy database, with ["reset", service, identifier]. Linux
// keeps no such database, so the tool never starts: the start error, for the caller to
// report.
std::expected<ToolRun, permission_requests::PermissionError> run_tccutil(const std::vector<std::string>& arguments);

// Linux keeps no per-application privacy entries to reset: a kind other than
// "accessibility" or "inputMonitoring" is refused as such, and those two answer that
// the reset is not available here. Both as `permissions.check_failed`.
std::expected<std::string, UserError> cmd_reset_permission_entry(std::string_view kind);

}  // namespace orvane::desktop_settings::permission_repair

namespace orvane::desktop_settings::commands {

// What the monitor compares: the rows' JSON text and each row's kind with whether it
// is usable ("granted" or "not_needed", and usable at run time).
struct PermissionSnapshot {
  std::string rows_json;
  std::vector<std::pair<std::string, bool>> usable;
  bool operator==(const PermissionSnapshot&) const = default;
};

// An empty text when the rows cannot be written (the comparison still works).
PermissionSnapshot permission_snapshot(const nlohmann::ordered_json& rows);

// The monitor's memory between ticks. Times are milliseconds since it started.
struct PermissionMonitorState {
  std::optional<std::uint64_t> last_tick;
  std::optional<PermissionSnapshot> baseline;
  std::optional<PermissionSnapshot> pending_loss;
  std::uint64_t pending_report_at = 0;
  std::uint64_t grace_until = 0;
};

inline constexpr std::uint64_t monitor_gap_ms = 45'000;
inline constexpr std::uint64_t monitor_grace_ms = 20'000;
inline constexpr std::uint64_t loss_confirmation_ms = 10'000;

// One tick: "permission_loss", "permission_restored" or nothing. A loss is reported
// only when the same rows are still seen at or after its report time, so a flap
// between two ticks is never reported; after a gap of more than 45 s (a stalled
// process) a loss waits at least until 20 s after the gap.
std::optional<std::string_view> permission_change_notice(PermissionMonitorState& state, PermissionSnapshot snapshot,
                                                         std::uint64_t now_ms);

struct PermissionMonitorServices {
  // Every row, as the front-end's JSON array.
  std::function<nlohmann::ordered_json()> rows;
  // Sends `permissions:changed` with the payload to every window; failures are dropped.
  std::function<void(const std::string& payload_json)> emit;
  // Milliseconds since the monitor started, on a clock that counts the time the machine
  // slept: a wake-up is a gap, and the sound server's restart after it no loss.
  std::function<std::uint64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds interval{std::chrono::seconds(15)};
  // Asked before each tick; the program's monitor runs for the life of the process.
  std::function<bool()> keep_running = [] { return true; };
};

// The clock (CLOCK_BOOTTIME) and sleep of the real monitor.
std::function<std::uint64_t()> monotonic_ms_since_now();
void sleep_for(std::chrono::milliseconds interval);

// The payload of `permissions:changed`: {reason, rows}.
std::string permissions_changed_payload(std::string_view reason, const std::string& rows_json);

// Starts the detached thread "permission-monitor"; a thread that cannot start is skipped.
void start_permission_monitor(const desktop_main::setup::Spawn& spawn, PermissionMonitorServices services);

}  // namespace orvane::desktop_settings::commands

namespace orvane::desktop_settings::main {

// The monitor's loop: read, compare, emit, sleep.
void permission_monitor(const commands::PermissionMonitorServices& services);

}  // namespace orvane::desktop_settings::main

namespace orvane::desktop_settings::main {

// The microphone row, then the screen-recording row: a request's answer.
nlohmann::ordered_json permission_rows();

}  // namespace orvane::desktop_settings::main

namespace orvane::desktop_settings::commands {

// Every row of the permission screen, in capture's order.
nlohmann::ordered_json all_permission_rows();

// The program's services: capture's rows and platform request, the running shell's
// main thread and events (none while `shell` answers null).
permission_requests::RequestServices system_request_services(std::function<desktop_state::Shell*()> shell);
PermissionMonitorServices system_monitor_services(std::function<desktop_state::Shell*()> shell);

}  // namespace orvane::desktop_settings::commands
