// The application's set-up, run once by the window shell on the main thread before its
// event loop: the shortcuts restored, the quit path taken over, the background work
// started, the login-item decision made, the main window shown unless started at login,
// and the tray built. The services of later parts of the application (tray, menus, call
// detection, updater, calendars, ...) arrive through `SetupServices`, from which the
// program's list of steps is built (setup_steps.hpp); a step whose service is unset is
// left out.
#pragma once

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

#include "orvane/base/io_error.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_main/setup_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_main::setup {

// Starting at login, as the platform's login-item service does it. On Linux: an XDG
// autostart entry, `pellum-app.desktop`, that starts the program with `--login-item`.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual std::expected<void, IoError> enable() = 0;
  // Removes the registration; none is no error.
  virtual std::expected<void, IoError> disable() {
    return std::unexpected(IoError(IoErrorKind::Other, "the login item cannot be removed"));
  }
  // Whether the program is registered to start at login; an error when that cannot be
  // read.
  virtual std::expected<bool, IoError> enabled() const {
    return std::unexpected(IoError(IoErrorKind::Other, "the login item cannot be read"));
  }
};

// The autostart entry in `<XDG_CONFIG_HOME or ~/.config>/autostart`, starting
// `executable --login-item`.
class AutostartLoginItem final : public LoginItem {
 public:
  AutostartLoginItem(std::filesystem::path autostart_dir, std::filesystem::path executable);
  std::expected<void, IoError> enable() override;
  // Removes the entry (a link named so is removed, not followed).
  std::expected<void, IoError> disable() override;
  // An entry that is there and not turned off (`Hidden=true`,
  // `X-GNOME-Autostart-enabled=false`).
  std::expected<bool, IoError> enabled() const override;
  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// `<XDG_CONFIG_HOME, when absolute, or HOME/.config>/autostart`.
std::filesystem::path autostart_dir();

// The desktop entry that starts `executable`, named `name`, with the icon `icon`: the
// applications menu's with the link it is opened with and the "pellum" scheme as its
// own, the autostart one with `--login-item` instead. The one writer of both entries'
// text.
std::string desktop_entry_text(const std::filesystem::path& executable, std::string_view name,
                               std::string_view icon, bool login_item);

// `<XDG_DATA_HOME, when absolute, or HOME/.local/share>`.
std::filesystem::path data_home();

// The program in the applications menu: `<data_home>/applications/<icon>.desktop`, and
// its icon `icon_png` as `<data_home>/icons/<icon>.png`, where the icon theme looks for
// an icon no theme has.
std::expected<void, IoError> write_launcher_entry(const std::filesystem::path& data_home,
                                                  const std::filesystem::path& executable, std::string_view name,
                                                  std::string_view icon, std::string_view icon_png);

// The dictation key restored at start: its name and raw key code (-1: an accelerator).
struct DictationKey {
  std::string name;
  std::int64_t code = -1;
  bool operator==(const DictationKey&) const = default;
};
std::optional<DictationKey> dictation_startup_key(const config::Config& config);

// The debug update state: ORVANE_DEBUG_UPDATE_STATE when set and valid text, else the
// trimmed contents of `debug-update-state.txt` in `data_dir`, which is then deleted.
std::optional<std::string> take_debug_update_state(const std::filesystem::path& data_dir);

// Whether the program was started at login (any argument exactly "--login-item").
bool started_at_login(const std::vector<std::string>& args);

// Starts a detached thread running `body`; why not when it cannot be created.
using Spawn = std::function<std::expected<void, SetupError>(std::string_view name, std::function<void()> body)>;
std::expected<void, SetupError> spawn_detached(std::string_view name, std::function<void()> body);

struct SetupServices {
  Spawn spawn = spawn_detached;
  // The program's settings, read leniently once before the first step and again for
  // call detection. Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<bool()> recording_running;  // the tray's start and stop items

  std::function<void()> register_dictation_shortcut_at_startup;
  std::function<void(const config::Config&)> start_mobile_watcher;
  std::function<void()> register_selected_text_shortcut;
  std::function<std::uint64_t()> scan_orphaned_dictation_audio;
  // The shell's exit requests go to `exit_requested` from here on (Linux: the window
  // manager's close of the last window, SIGTERM, SIGINT and SIGHUP).
  std::function<void()> install_quit_hook;
  std::function<void(std::filesystem::path output_dir)> artifacts_watcher;
  std::function<void()> summary_retry_loop;
  std::function<void()> reset_assistant_workspace;
  std::function<void()> prune_empty_recordings_once;
  std::function<void()> recover_pending_movs;
  // Settles the archives of meetings a crash cut short, so no meeting stays split between
  // the library and the archive.
  std::function<void(const config::Config&)> recover_interrupted_archives;
  std::function<void(const config::Config&)> audio_retention_once;
  std::function<void()> update_check_loop;
  std::function<std::expected<void, SetupError>(const std::string& state)> apply_debug_update_state;
  std::function<void(const config::Config&)> preload_dictation_model;
  std::function<void()> notify_pending_recovery;
  LoginItem* login_item = nullptr;
  commands::MainWindowServices main_window;
  std::function<void()> start_permission_monitor;
  std::function<std::uint64_t()> active_job_count;
  std::function<void()> processing_tick;
  std::function<std::expected<void, SetupError>(const DictationKey& key)> register_dictation_shortcut;
  std::function<std::expected<void, SetupError>(const std::string& accelerator)> register_global_shortcut;
  // The quick-thought key's registration in the shortcut manager, its one owner.
  std::function<std::expected<void, SetupError>(const std::string& accelerator)> register_quick_thought_shortcut;
  std::function<void(std::string_view title, std::string_view body)> notify;
  std::function<void()> show_palette_first_run_notice;
  std::function<void()> migrate_call_end_stop_default;
  std::function<void()> abandoned_capture_check;
  std::function<void()> prepare_live_assets;
  std::function<void()> install_cloud_session_hooks;
  std::function<void()> start_cloud_sync;
  // Builds the tray; its error ends start-up.
  std::function<std::expected<void, SetupError>(bool recording)> build_tray;
  std::function<void()> refresh_capture_indicators;
  // Relabels the tray's entries in the current locale (after a language change).
  std::function<void()> relabel_tray;
  std::function<void()> watch_capture_lifecycle;
  std::function<void(const config::Config&)> start_call_detection;
  std::function<void()> desktop_control_loop;
  std::function<void()> calendar_refresh_loop;
  std::function<void()> calendar_watch_loop;
  std::function<void()> tray_calendar_refresh_loop;
  // How long the debug update scenario waits before applying its state.
  std::chrono::milliseconds debug_update_delay{2500};
};

struct SetupContext {
  std::string identifier;
  std::vector<std::string> args;
  std::filesystem::path data_dir;
};

// Reads whether a recording runs and the settings, then runs `setup_steps(services)`;
// the tray's error, or "failed to spawn thread" when an unnamed thread cannot be created.
std::expected<void, SetupError> run_setup(desktop_state::Shell& shell, desktop_state::AppState& state,
                                          const SetupContext& context, const SetupServices& services);

// The shell's exit request: true (end now) while the set-up has not run; afterwards the
// quit goes through the graceful path with code 0 and the request is cancelled.
bool exit_requested(const commands::QuitServices& quit);

}  // namespace orvane::desktop_main::setup
