// The tray: what it shows the application doing (`TrayActivity`), its entries and the
// handles kept for them (`TrayMenuHandles`), its title, icon and tooltip, and the
// refreshes that keep them in step with the application state. The shell shows it
// (shell.hpp, "The tray"); nothing here needs the toolkit.
//
// The calendar section sits between `sep0` and `record`: its owner hands its entries
// (id, text, enabled, submenu) to `TrayMenuHandles::set_calendar_section`, which
// rebuilds the menu. It writes the tray label and the next meeting's title into
// `tray_label()` and `tray_next_meeting_title()`, which every refresh reads; a
// `main::refresh_tray_from_state` then shows them in the title and tooltip.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_main/setup_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_tray {

inline constexpr std::string_view tray_id = "orvane-tray";

enum class TrayActivity : std::uint8_t { Idle, Recording, Stopping, Live, Dictation, Copilot, Voice };

// The display form used in logs ("Idle", "Recording", ...).
std::string_view tray_activity_name(TrayActivity activity);
// The palette's source name ("idle", "recording", "stopping", "live-transcript", ...).
std::string_view tray_activity_source(TrayActivity activity);
// Whether the activity is one Stop can end (1, 3, 4, 5, 6).
bool tray_activity_active(TrayActivity activity);
// The `stop` entry's text and the tooltip's status line, before translation.
std::string_view tray_stop_text(TrayActivity activity);
std::string_view tray_status_text(TrayActivity activity);

// The capture activity as `agents_import::palette::app_activity_state` reports it.
enum class CaptureActivity : std::uint8_t { idle, recording, stopping, processing };

// Recording and stopping come from the capture activity; otherwise the first flag set
// of live transcript, dictation, voice and Coach; idle without a state.
TrayActivity tray_activity_of(CaptureActivity capture, const desktop_state::AppState* state);
// The Coach entry's check mark: the Coach-running flag, whatever the activity.
bool tray_coach_checked(const desktop_state::AppState* state);

// The 18 entries the tray keeps, in the order of their handles.
enum class TrayEntry : std::uint8_t {
  record, quick_thought, stop, coach_toggle, open, sensitive, mic_mute_toggle, note, copy_last_dictation,
  paste_last_dictation, reprocess_last_dictation, assistant, list, paste_summary, paste_transcript,
  screen_share_toggle, check_for_updates, quit
};
inline constexpr std::size_t tray_entry_count = 18;
std::string_view tray_entry_id(TrayEntry entry);
std::optional<TrayEntry> tray_entry_of(std::string_view id);

// The entry that opens the popover on Linux, where a click on the icon opens the menu.
inline constexpr std::string_view tray_popover_entry = "open-popover";
// The entry below Open Pellum that opens the console in its own window.
inline constexpr std::string_view tray_console_entry = "open-console";

// Texts that depend on a setting, before translation.
std::string_view coach_entry_text(bool checked);
std::string_view mic_mute_entry_text(bool muted);
// Linux keeps nothing from screen sharing: the entry says so and is disabled.
std::string_view screen_share_entry_text(bool hidden, bool platform_can_hide);

// The actions of a calendar meeting's entries ("calendar-<action>-<key>" in the
// calendar section) and whether each starts a recording of the meeting.
struct CalendarEntryAction {
  std::string_view word;
  bool records = false;
};
inline constexpr std::array<CalendarEntryAction, 4> calendar_entry_actions{{
    {"join_and_record", true},
    {"join", false},
    {"record", true},
    {"notes", false},
}};
// The action of a calendar meeting's entry; none for any other id.
std::optional<CalendarEntryAction> calendar_entry_action(std::string_view id);

struct TrayEntryState {
  std::string text;
  bool enabled = true;
  bool operator==(const TrayEntryState&) const = default;
};

// The handles of the 18 entries and the menu they make with the calendar section. The
// eight entries the popover offers instead are kept and refreshed but not shown. Each
// change to a shown entry goes to the shell; its failure is dropped. Any thread. A
// calendar entry that starts a recording is on only while Start Recording is: nothing
// starts from a meeting's entries while a recording or a sensitive meeting runs.
class TrayMenuHandles {
 public:
  using ShellAccess = std::function<desktop_state::Shell*()>;
  TrayMenuHandles(ShellAccess shell, std::array<TrayEntryState, tray_entry_count> entries, bool popover_entry);

  void set_text(TrayEntry entry, std::string_view text);
  void set_enabled(TrayEntry entry, bool enabled);
  TrayEntryState entry(TrayEntry entry) const;

  // Replaces the calendar section and the shell's menu; the entries' own enabling, as
  // they come, is kept and shown as Start Recording allows.
  void set_calendar_section(std::vector<desktop_state::TrayMenuEntry> entries);
  // Gives the section's entry at `index` (0: the first below `sep0`) a new text.
  void retitle_calendar_entry(std::size_t index, std::string_view text);
  // The menu as shown, top to bottom.
  std::vector<desktop_state::TrayMenuEntry> menu() const;

 private:
  void push(TrayEntry entry, const TrayEntryState& state) const;
  // The calendar section as shown; under the lock.
  std::vector<desktop_state::TrayMenuEntry> shown_calendar() const;

  ShellAccess shell_;
  bool popover_entry_;
  mutable std::mutex mutex_;
  std::array<TrayEntryState, tray_entry_count> entries_;
  std::vector<desktop_state::TrayMenuEntry> calendar_;
};

// Process-wide values, each behind its own lock: the tray label and the next meeting's
// title (written by the calendar section), the last activity logged, the handles once
// the tray is built.
desktop_state::Guarded<std::optional<std::string>>& tray_label();
desktop_state::Guarded<std::optional<std::string>>& tray_next_meeting_title();
desktop_state::Guarded<std::optional<TrayActivity>>& last_logged_tray_activity();
desktop_state::Guarded<std::shared_ptr<TrayMenuHandles>>& tray_menu_handles();

// A tray action's transient text or enabling on the entry `id` of the process's
// handles; nothing for another id or before the tray is built. Any thread.
void set_tray_entry_text(std::string_view id, std::string_view text);
void set_tray_entry_enabled(std::string_view id, bool enabled);

// What the tray's build and refreshes read. A member left unset is skipped.
struct TrayServices {
  std::function<desktop_state::Shell*()> shell;
  // Null while the state is not managed.
  std::shared_ptr<desktop_state::AppState> state;
  // What the entries' texts read (the screen-share entry); null, the program's settings file.
  std::shared_ptr<const desktop_state::Settings> settings;
  // `palette::app_activity_state` over the state's flags; idle while unset.
  std::function<CaptureActivity()> capture_activity;
  // Whether the update state wants the badge (a pending version, or available or failed).
  std::function<bool()> update_badge_wanted;
  // The recording's microphone mute flag.
  std::function<bool()> mic_muted;
  // Whether a sensitive meeting runs: nothing else may record meanwhile.
  std::function<bool()> sensitive_active;
  // Whether this build has an update address and key: without them Check for Updates
  // has nothing to ask and is shown disabled.
  bool update_check = true;
  // The tray actions' handler, given the id of the entry picked (main thread).
  std::function<void(std::string_view id)> on_menu_event;
  // Opens the popover at the top right of the work area; without it the entry is not shown.
  std::function<void()> open_popover;
  desktop_state::Guarded<std::optional<std::string>>* label = &tray_label();
  desktop_state::Guarded<std::optional<std::string>>* next_meeting_title = &tray_next_meeting_title();
  desktop_state::Guarded<std::optional<std::string>>* theme = nullptr;  // the main window's; dark icons while null
  desktop_state::Guarded<std::optional<TrayActivity>>* last_logged = &last_logged_tray_activity();
  desktop_state::Guarded<std::shared_ptr<TrayMenuHandles>>* handles = &tray_menu_handles();
};

namespace main {

// Builds the tray with its menu and stores the handles; "load tray icon" when the base
// image cannot be decoded. A shell without a tray host is said once in the log and is
// no error: the menu bar carries the same entries.
std::expected<void, desktop_main::setup::SetupError> build_tray(const TrayServices& services, bool recording);

// "● Recording · {label}" / "● Recording", "Saving · {label}" / "Saving…", else the
// label or nothing.
std::string tray_title(TrayActivity activity, const std::optional<std::string>& label);

// Logs "tray_activity" {from, to} when the activity differs from the last logged one.
void tray_activity(desktop_state::Guarded<std::optional<TrayActivity>>& last, TrayActivity activity);

// The full refresh: icon (with the update badge), title, tooltip, the entries' enabling
// and texts, and the palette's "palette:refresh" when `palette` is set.
void refresh_tray_menu(const TrayServices& services, TrayActivity activity, bool coach, bool palette);
// The same from the application state, without the palette event.
void refresh_tray_from_state(const TrayServices& services);
// Relabels every entry in the current locale after a refresh from the state.
void tray_menu_texts(const TrayServices& services);

// The capture lifecycle watcher's pass: reads the capture activity and, on its first
// observation and on each change, refreshes the capture indicators and logs
// "capture_lifecycle" {from, to, source: "watcher"}. A sensitive meeting that starts or
// ends (from the tray, the palette, the console or `pellum sensitive`) refreshes them too.
class CaptureLifecycleWatch {
 public:
  void pass(const std::function<CaptureActivity()>& read, const std::function<void()>& refresh,
            const std::function<bool()>& sensitive = {});

 private:
  std::optional<CaptureActivity> last_;
  bool sensitive_ = false;
};

}  // namespace main

namespace commands {

struct CaptureIndicatorServices {
  TrayServices tray;
  // Call detection's pending prompt, while recording or starting; skipped while unset.
  std::function<void()> emit_call_prompt;
  // The recording pill, shown while capturing; skipped while unset.
  std::function<void(bool capture_active)> sync_recording_pill;
};

// After any capture state change: the call prompt, the tray (activity logged, palette
// told) and the recording pill.
void refresh_capture_indicators(const CaptureIndicatorServices& services);

}  // namespace commands

namespace tray_update {

// `rgba` (width x height, 4 bytes a pixel) with the update dot drawn at its top-right
// corner over a cleared ring.
std::vector<unsigned char> draw_update_badge(int width, int height, const std::vector<unsigned char>& rgba);

}  // namespace tray_update

}  // namespace orvane::desktop_tray
