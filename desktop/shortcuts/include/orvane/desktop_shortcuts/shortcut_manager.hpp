// The shortcut manager's behaviour: the status a settings page shows, registration and
// replacement with rollback, the hold-or-tap transitions, the key events of both
// backends turned into actions on threads of their own, and the Escape key that cancels
// a running dictation. Everything the running program brings (the shell's key grabs,
// the core's key monitor, the dictation start, notifications) comes in through
// `ShortcutServices`, the application handle every entry takes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/shortcut_accelerators.hpp"
#include "orvane/desktop_shortcuts/shortcut_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_state/shortcut_registry.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_dictation::commands {
enum class DictationCaptureStyle : std::uint8_t;
}

namespace orvane::desktop_shortcuts::shortcut_manager {

// What a native key monitor reports: key events of its key, and its own state.
enum class NativeKeyEvent : std::uint8_t { Press = 0, Release = 1, Escape = 2 };
struct HotkeyMonitorReport {
  enum class Kind { Starting, Active, Failed, Stopped };
  Kind kind = Kind::Starting;
  std::string message;
};
using NativeEventCallback = std::function<void(NativeKeyEvent)>;
using NativeStatusCallback = std::function<void(const HotkeyMonitorReport&)>;

struct ShortcutServices {
  std::function<desktop_state::Shell*()> shell;
  std::shared_ptr<desktop_state::AppState> state;
  std::shared_ptr<desktop_state::Guarded<desktop_state::shortcut_manager::ShortcutManager>> manager =
      std::make_shared<desktop_state::Guarded<desktop_state::shortcut_manager::ShortcutManager>>();
  std::shared_ptr<const desktop_state::Settings> settings;
  // The standard backend: the running shell's key grabs. The program sets both; unset, a
  // registration fails naming the missing service.
  std::function<std::expected<std::uint32_t, ShortcutError>(const desktop_main::shortcut_manager::Hotkey&)>
      register_hotkey;
  std::function<std::expected<void, ShortcutError>(std::uint32_t id)> unregister_hotkey;
  // Starts a key monitor thread for `keycode`; unset: `start_hotkey_monitor`.
  std::function<std::expected<desktop_state::shortcut_manager::HotkeyMonitor, ShortcutError>(
      std::int64_t keycode, NativeEventCallback, NativeStatusCallback)>
      start_monitor;
  // Why this session has no global keys (Wayland, no display), or none in an X11
  // session. Unset: none.
  std::function<std::optional<std::string>()> session_problem;
  // The dictation start with its capture style (none: the plain shortcut's toggle).
  std::function<std::expected<std::string, ShortcutError>(
      std::optional<desktop_dictation::commands::DictationCaptureStyle>)>
      start_dictation;
  // Records the window in front as the next dictation's target.
  std::function<void()> capture_pending_target;
  // The quick-thought key's one handler, whichever page armed the key (the start-up,
  // the main window's settings, the console): the QuickThought slot's presses (true) and
  // releases (false) go there on either backend. Unset: the slot's hold-or-tap actions.
  std::function<void(bool pressed)> quick_thought_key;
  std::function<std::expected<void, ShortcutError>(bool locked)> start_quick_thought;
  std::function<std::expected<void, ShortcutError>()> request_recording_stop;
  std::function<void()> refresh_capture_indicators;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The standard fallback's handlers: the live-transcript shortcut, the palette's,
  // and the global recording shortcut.
  std::function<void(bool released)> live_transcript_shortcut;
  std::function<void()> toggle_palette;
  std::function<void(bool released)> recording_shortcut;
  // The paste-last and recent-dictations hotkeys: whether `id` was one of theirs.
  std::function<bool(std::uint32_t id, bool pressed)> recovery_hotkey;
  // Starts `work` on a detached thread named `name` ("" unnamed); false when none could
  // be made. Unset: std::thread.
  std::function<bool(std::string_view name, std::function<void()> work)> spawn;
  // The monotonic clock; unset: steady_clock.
  std::function<desktop_state::shortcut_manager::SteadyTime()> now;
  std::chrono::milliseconds native_ready_wait{3000};
  std::chrono::milliseconds escape_ready_wait{2000};
};
using ShortcutApp = std::shared_ptr<const ShortcutServices>;

// Starts `work` on a detached thread named `name` through `app.spawn`, else std::thread.
bool spawn(const ShortcutServices& app, std::string_view name, std::function<void()> work);

// ---- Status ----

// A slot's status: the registration's, or the configured shortcut's when there is none.
// `problem` is the session's (`ShortcutServices::session_problem`).
desktop_state::shortcut_manager::ShortcutStatus status(const desktop_state::shortcut_manager::ShortcutManager& manager,
                                                       desktop_state::shortcut_manager::ShortcutSlot slot,
                                                       const config::Config& config,
                                                       std::optional<std::string> problem);
// The same with the settings read afresh and the session's problem asked.
desktop_state::shortcut_manager::ShortcutStatus slot_status(
    const desktop_state::shortcut_manager::ShortcutManager& manager, desktop_state::shortcut_manager::ShortcutSlot slot,
    const ShortcutServices& app);
json::Json status_json(const desktop_state::shortcut_manager::ShortcutStatus& status);
// Emits "shortcut:status" with the slot's status to every window.
void emit_shortcut_status(const ShortcutApp& app, desktop_state::shortcut_manager::ShortcutSlot slot);
// A monitor report of `generation`, or nothing for another generation.
void apply_native_status(desktop_state::shortcut_manager::ShortcutManager& manager,
                         desktop_state::shortcut_manager::ShortcutSlot slot, std::uint64_t generation,
                         desktop_state::shortcut_manager::NativeMonitorState state, std::optional<std::string> message);

// ---- Registration ----

// Removes the slot's registration (its grab released, its token off, its monitor told
// to stop, its message dropped); "Could not unregister the existing shortcut: {}" keeps
// it. The caller holds `shortcut_capture_until`.
std::expected<void, ShortcutError> unregister(desktop_state::shortcut_manager::ShortcutManager& manager,
                                              desktop_state::shortcut_manager::ShortcutSlot slot,
                                              const ShortcutApp& app);
// The slot's registration removed under `shortcut_capture_until`; the settings stay.
std::expected<void, ShortcutError> suspend(desktop_state::shortcut_manager::ShortcutManager& manager,
                                           desktop_state::shortcut_manager::ShortcutSlot slot, const ShortcutApp& app);

// One entry per registration.
std::vector<desktop_main::shortcut_manager::ConflictEntry> conflict_entries(
    const desktop_state::shortcut_manager::ShortcutManager& manager);
// The enabled paste-last and recent-dictations shortcuts of the settings.
std::vector<desktop_main::shortcut_manager::ConflictEntry> experience_shortcut_entries(const config::Config& config);
// The selected-text command's key, when the settings name one: its own watch sees it
// whatever else holds it, so a slot on the same key would act twice for one press.
std::vector<desktop_main::shortcut_manager::ConflictEntry> watched_key_entries(const config::Config& config);
std::optional<std::string> validate(const desktop_state::shortcut_manager::ShortcutManager& manager,
                                    desktop_state::shortcut_manager::ShortcutSlot slot,
                                    const desktop_state::shortcut_manager::ShortcutSpec& spec,
                                    const std::vector<desktop_main::shortcut_manager::ConflictEntry>& extras,
                                    bool allow_system);

// One registration attempt; the caller holds the manager and `shortcut_capture_until`.
std::expected<void, ShortcutError> register_shortcut(
    desktop_state::shortcut_manager::ShortcutManager& manager, desktop_state::shortcut_manager::ShortcutSlot slot,
    const std::optional<desktop_state::shortcut_manager::ShortcutSpec>& spec, const ShortcutApp& app);
// A change from the settings page, saved to the settings (strictly read: a file that
// does not load is never rewritten), rolled back when it cannot stand.
std::expected<desktop_state::shortcut_manager::ShortcutStatus, ShortcutError> set_shortcut(
    desktop_state::shortcut_manager::ShortcutManager& manager, desktop_state::shortcut_manager::ShortcutSlot slot,
    bool enabled, const desktop_state::shortcut_manager::ShortcutSpec& spec, bool allow_system, const ShortcutApp& app);
// The saved shortcut at start; the settings are not touched.
std::expected<desktop_state::shortcut_manager::ShortcutStatus, ShortcutError> register_startup_shortcuts(
    desktop_state::shortcut_manager::ShortcutManager& manager, desktop_state::shortcut_manager::ShortcutSlot slot,
    const desktop_state::shortcut_manager::ShortcutSpec& spec, const ShortcutApp& app);

// The waiting registration's side of a new monitor's first decisive report.
struct Readiness;
bool relay_native_readiness(const std::shared_ptr<Readiness>& channel, const HotkeyMonitorReport& report);

// ---- Hold or tap ----

struct ShortcutAction {
  enum class Kind { None, StartHold, StartLocked, Lock, Stop };
  Kind kind = Kind::None;
  bool discard = false;
  bool operator==(const ShortcutAction&) const = default;
};
inline constexpr std::chrono::milliseconds tap_limit{300};
inline constexpr std::chrono::milliseconds quick_hold_limit{400};
inline constexpr std::chrono::milliseconds stale_start_limit{3000};

desktop_shortcuts::shortcut_manager::ShortcutAction on_press(desktop_state::shortcut_manager::ShortcutManager& manager,
                                                             desktop_state::shortcut_manager::ShortcutSlot slot,
                                                             bool session_active,
                                                             desktop_state::shortcut_manager::SteadyTime now,
                                                             bool suppressed);
desktop_shortcuts::shortcut_manager::ShortcutAction on_release(
    desktop_state::shortcut_manager::ShortcutManager& manager, desktop_state::shortcut_manager::ShortcutSlot slot,
    bool session_active, desktop_state::shortcut_manager::SteadyTime now, bool suppressed);
void mark_locked(desktop_state::shortcut_manager::ShortcutManager& manager,
                 desktop_state::shortcut_manager::ShortcutSlot slot, desktop_state::shortcut_manager::SteadyTime now);

void run_shortcut_action(const desktop_shortcuts::shortcut_manager::ShortcutApp& app,
                         desktop_state::shortcut_manager::ShortcutSlot slot, ShortcutAction action);
// Runs the action with `token` as this thread's `current_shortcut_token`.
void run_with_shortcut_token(desktop_state::Flag token, const ShortcutApp& app,
                             desktop_state::shortcut_manager::ShortcutSlot slot,
                             desktop_shortcuts::shortcut_manager::ShortcutAction action);
bool shortcut_token_current();
std::expected<void, desktop_shortcuts::shortcut_manager::ShortcutError> start_shortcut_capture(
    const desktop_shortcuts::shortcut_manager::ShortcutApp& app, desktop_state::shortcut_manager::ShortcutSlot slot,
    bool locked);
bool slot_session_active(const desktop_shortcuts::shortcut_manager::ShortcutApp& app,
                         desktop_state::shortcut_manager::ShortcutSlot slot);

// ---- Key events ----

std::expected<desktop_state::shortcut_manager::HotkeyMonitor, ShortcutError> start_hotkey_monitor(
    std::int64_t keycode, desktop_shortcuts::shortcut_manager::NativeEventCallback on_event,
    desktop_shortcuts::shortcut_manager::NativeStatusCallback on_status);
void on_native_hotkey_event(const desktop_shortcuts::shortcut_manager::ShortcutApp& app,
                            desktop_state::shortcut_manager::ShortcutSlot slot, std::uint64_t generation,
                            const desktop_state::Flag& token, NativeKeyEvent event);
void on_native_monitor_status(const desktop_shortcuts::shortcut_manager::ShortcutApp& app,
                              desktop_state::shortcut_manager::ShortcutSlot slot, std::uint64_t generation,
                              const HotkeyMonitorReport& report);
// The shell's handler for every key grab the application made.
void on_standard_shortcut(const desktop_shortcuts::shortcut_manager::ShortcutApp& app, std::uint32_t id, bool pressed);
// The plain dictation shortcut: each press starts a dictation or asks it to stop.
void on_dictation_shortcut(const desktop_shortcuts::shortcut_manager::ShortcutApp& app, bool released);

}  // namespace orvane::desktop_shortcuts::shortcut_manager

namespace orvane::desktop_shortcuts::commands {
// The running dictation becomes a locked one, and the overlay says so.
void lock_dictation_capture(const shortcut_manager::ShortcutApp& app);
}  // namespace orvane::desktop_shortcuts::commands

namespace orvane::desktop_shortcuts::shortcut_manager {

// ---- Escape ----

// Schedules listening for Escape for the running dictation (skipped while the native
// dictation key, which reports Escape itself, is active).
void arm_dictation_escape(const ShortcutApp& app);
void arm_escape_on_main_thread(const ShortcutApp& app);
bool native_slot_observes_escape(const ShortcutApp& app);
void disarm_dictation_escape(const ShortcutApp& app);
// The release step, on the main thread.
void release_dictation_escape(const ShortcutApp& app);
bool is_escape_hotkey(std::uint32_t id);
void request_dictation_cancel(const ShortcutApp& app, std::string_view backend);
// Whether Escape is grabbed now (tests).
bool escape_armed();

// ---- Rows ----

// "cmd_shortcut_status" {slot}, "cmd_suspend_shortcut" {slot} and
// "cmd_set_dictation_activation_mode" {mode}. The slots "dictation_history" and
// "dictation_paste_last" go to `recovery_slot`, when set.
struct ShortcutRowServices {
  ShortcutApp app;
  std::function<std::expected<json::Json, ShortcutError>(std::string_view slot, bool suspend)> recovery_slot;
};
void bind_shortcut_rows(desktop_dispatch::Rows& rows, const ShortcutRowServices& services);

std::expected<desktop_state::shortcut_manager::ShortcutSlot, ShortcutError> parse_slot(std::string_view text);
std::expected<std::string, ShortcutError> set_dictation_activation_mode(const ShortcutApp& app, std::string_view mode);

}  // namespace orvane::desktop_shortcuts::shortcut_manager
