// Where the self-update stands, as one record the check, the install and the
// development simulation publish (`UpdateProgress`), and the tray's update entry that
// follows it (`TrayUpdateState`, one process-wide record). Publishing stores the record
// in the application state, moves the tray entry, posts a notification for a failure
// and tells the pages ("update://phase", then "update://progress" or "update://error").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/desktop_state/update_cancel_error.hpp"

namespace orvane::desktop_state {
class Shell;
struct AppState;
template <class T>
class Guarded;
}  // namespace orvane::desktop_state

namespace orvane::desktop_state::commands {

enum class UpdatePhase : std::uint8_t { available, checking, downloading, verifying, installing, ready, error };
std::string_view update_phase_name(UpdatePhase phase);

// The default record: phase available, nothing known, nothing allowed.
struct UpdateProgress {
  UpdatePhase phase = UpdatePhase::available;
  std::optional<std::string> version;
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t downloaded_bytes = 0;
  std::optional<double> bytes_per_sec;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<std::string> error_message;
  std::optional<UserError> error;
  bool recoverable = false;
  bool can_cancel = false;
};

// All ten keys, absent values as null (the status snapshot's `updateState` too).
nlohmann::ordered_json update_progress_json(const UpdateProgress& progress);

enum class TrayUpdateKind : std::uint8_t {
  Idle, Checking, UpToDate, CheckFailed, Available, Downloading, Verifying, Installing, Failed
};

// `text` is the version (Available, Downloading, Verifying, Installing) or the failure
// message (Failed); `percent` only while downloading with a known size.
struct TrayUpdateState {
  TrayUpdateKind kind = TrayUpdateKind::Idle;
  std::string text;
  std::optional<std::uint8_t> percent;
  bool operator==(const TrayUpdateState&) const = default;
};

struct TrayUpdateRecord {
  TrayUpdateState state;
  std::optional<std::string> available_version;
  std::optional<std::chrono::steady_clock::time_point> last_check;
};

// The process's record, made on first use.
Guarded<TrayUpdateRecord>& tray_update_record();

// The entry's text for a state and the whole seconds since the last successful check.
// Only the Idle text is translated (`translate`, identity when unset).
std::string update_item_text(const TrayUpdateState& state, std::uint64_t age_seconds,
                             const std::function<std::string(std::string_view)>& translate = {});

// The entry's second line: a Failed message, trimmed, cut after 72 characters (white
// space at the cut dropped) with "…" added; none for a blank message or another state.
std::optional<std::string> update_item_detail(const TrayUpdateState& state);

// The tray state a published phase moves the entry to; none for "available".
std::optional<TrayUpdateState> tray_state_of(const UpdateProgress& progress);

// Whether the tray wants the badge: Available, Failed, or a version remembered.
bool tray_menu_state(const Guarded<TrayUpdateRecord>& record);

struct UpdateStateServices {
  // The running shell; null before its loop runs.
  std::function<Shell*()> shell;
  std::shared_ptr<AppState> state;
  Guarded<TrayUpdateRecord>* record = &tray_update_record();
  // The tray's update entry: its text (a second line after "\n") and enabling; skipped
  // while unset (no tray).
  std::function<void(std::string_view text, bool enabled)> set_tray_item;
  // A notification titled "Pellum"; skipped while unset.
  std::function<void(std::string_view body)> notify;
  // The tray's refresh from activity, which redraws the badge.
  std::function<void()> refresh_tray;
  std::function<std::string(std::string_view)> translate;
  // The monotonic clock (tests move it).
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Makes `state` the tray's update state and shows it.
void set_update_phase(const UpdateStateServices& services, const TrayUpdateState& state);

// A successful check: Available with the version, else UpToDate; nothing while a
// check, download, verification or installation shows.
void record_check_result(const UpdateStateServices& services, std::optional<std::string> version);

// The UpToDate text again with the age of the last check ("checked 5 min ago").
void refresh_update_item_age(const UpdateStateServices& services);

// Stores the record, moves the tray, notifies a failure and tells the pages.
void publish_update_progress(const UpdateStateServices& services, const UpdateProgress& progress);

// Asks the running install to stop at its next chunk: "No update is currently in
// progress." without one, "Update can no longer be canceled." from verifying on.
std::expected<void, UpdateCancelError> cmd_cancel_update_install(AppState& state);

}  // namespace orvane::desktop_state::commands
