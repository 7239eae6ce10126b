// Looking for updates: the background check a release build runs at start and every
// six hours, the check the application menu starts (it only opens the main window and
// asks the pages to check), the pages' own check (`cmd_check_for_updates`), and the
// offer of a found update to the pages ("update-ready"), made only while nothing
// records, writes notes, dictates or transcribes live. The tray's update state and the
// release highlights belong to other parts of the program and are handed in.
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
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_updates/updater.hpp"

namespace orvane::desktop_updates::commands {

struct UpdateCheckServices {
  // Unset: nothing is stored or offered (the tray's state is still set).
  std::shared_ptr<desktop_state::AppState> state;
  // The running shell; null before its loop runs.
  std::function<desktop_state::Shell*()> shell;
  std::function<std::expected<Updater, UpdateError>()> build_updater;
  // The archive's size; `probe_update_size` with the updater's certificates when unset.
  std::function<std::optional<std::uint64_t>(const Updater&, std::string_view url)> probe_size;
  // The tray's update state after a successful check: available with the version, or
  // up to date. Skipped while unset.
  std::function<void(std::optional<std::string> version)> record_check_result;
  // The release highlights read from release notes ({highlights, smaller}) or null.
  // Unset: null.
  std::function<nlohmann::json(std::string_view notes)> release_highlights;
  std::function<void()> show_main_window;
  // The loop's waits (tests count them instead).
  std::function<void(std::chrono::seconds)> sleep;
  // One diagnostic line, "\n" included (standard error by default).
  std::function<void(std::string_view line)> log;
};

// Rounds of the loop's 30-second sleep between two checks: six hours.
inline constexpr int update_check_rounds = 720;
inline constexpr std::chrono::seconds update_offer_interval{30};

// Nothing records or starts to, no notes are being written, no dictation and no live
// transcript runs.
bool application_idle(const desktop_state::AppState& state);

// "update-ready" with {version, body, notes, downloadBytes}.
void emit_update_ready(const UpdateCheckServices& services, const desktop_state::PendingUpdate& offer);

// Takes the pending offer and emits it, when the application is idle.
void offer_pending_update(const UpdateCheckServices& services);

// Interactive (the application menu): the main window shown and
// "pellum://check-for-updates" emitted, nothing else. Otherwise the background check:
// failures are lines on standard error; a find is stored and offered when idle.
void check_for_updates(const UpdateCheckServices& services, bool interactive);

// One check, then 720 sleeps of 30 seconds, each followed by an offer when idle.
void update_check_round(const UpdateCheckServices& services);
// The release build's thread: rounds forever.
[[noreturn]] void update_check_loop(const UpdateCheckServices& services);

// A failed check (`installing` false) or a failed download or install as the pages are
// told it, by the words of the text in any case: recording, dictating, dictation or "in
// progress" give "update.recording_active"; else a check gives "update.check_failed";
// else signature gives "update.signature_mismatch" (not transient);
// else download, network, connection, "timed out" or dns give "update.download_failed"
// and anything else "update.install_failed". Written to the log with the step "update".
std::string_view update_error_code(std::string_view text, bool installing);
UserError update_user_error(std::string_view text, bool installing);

// The pages' check: {current, available: null or {version, downloadBytes, notes}}.
std::expected<nlohmann::json, UserError> cmd_check_for_updates(const UpdateCheckServices& services);

}  // namespace orvane::desktop_updates::commands
