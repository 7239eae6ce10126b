// What a tray menu entry does when it is picked (`main::on_tray_menu_event`, by the
// entry's id), the recording pill's two buttons, and the screen-share entry's Linux form.
// The tray's entries, the calendar section, the recording start and the other
// subsystems' commands arrive through `TrayActionServices`; an action whose service is
// unset is skipped.
//
// The program hands `[&](std::string_view id) { main::on_tray_menu_event(id, services); }`
// to the tray as its menu-event handler; the menu bar routes its tray entries the same way.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/desktop_dictation/section_paste.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/entry_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_tray/tray_error.hpp"

namespace orvane::desktop_tray::main {

// Every called operation answers its message or why it failed.
using Message = std::expected<std::string, TrayError>;
using Done = std::expected<void, TrayError>;

struct TrayActionServices {
  std::function<desktop_state::Shell*()> shell;
  std::shared_ptr<desktop_state::AppState> state;
  desktop_main::commands::MainWindowServices main_window;
  desktop_main::commands::QuitServices quit;
  // The tray's entries by id; failures are dropped. Called from the label restore's
  // thread too, so the setters hand the change to the main thread.
  std::function<void(std::string_view id, std::string_view text)> set_entry_text;
  std::function<void(std::string_view id, bool enabled)> set_entry_enabled;
  // A desktop notification (title, body).
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Hands a link or an absolute path to the desktop's opener; links pass the one check.
  std::function<Done(std::string_view link)> open_link;
  std::function<Done(const std::filesystem::path& path)> open_path;
  // The settings file every settings write loads strictly and saves back.
  std::shared_ptr<const desktop_state::Settings> settings;

  // What runs, and stopping it.
  std::function<bool()> recording_running;
  std::function<Done()> request_recording_stop;
  std::function<Done()> stop_live_transcript;
  std::function<Done()> stop_dictation;
  std::function<Done()> stop_copilot_surface;
  std::function<Done(std::string_view goal)> start_copilot_surface;
  std::function<void()> refresh_capture_indicators;
  // `recording.pid` in the data directory; Stop watches it go.
  std::function<std::filesystem::path()> recording_pid_path;

  // The other subsystems' operations.
  std::function<Done()> start_quick_thought;
  std::function<bool()> sensitive_active;
  // Started: the session's title, when it has one.
  std::function<std::expected<std::optional<std::string>, TrayError>()> sensitive_start;
  std::function<Done()> sensitive_stop;
  // True: now muted; an error when the mute could not be said to every recording.
  std::function<std::expected<bool, IoError>()> toggle_mic_mute;
  std::function<Message()> copy_last_dictation;
  // The paste's feedback (or its own message); never into a secure field.
  std::function<Message()> paste_last_dictation;
  std::function<Message()> reprocess_last_dictation;
  std::function<Done()> start_assistant_session;
  // The window in front when the entry was chosen (none when it is ours), and the paste
  // of the latest note's section into it; the paste runs through `spawn`.
  std::function<std::optional<desktop_dictation::commands::PasteTarget>()> frontmost_target;
  std::function<Message(std::string_view section, std::optional<desktop_dictation::commands::PasteTarget> target)>
      paste_meeting_section;
  std::function<void()> run_tray_update;

  // The calendar section: the event stored under an item key (none once the section
  // changed), and the recording of a meeting.
  std::function<std::optional<calendar::CalendarEvent>(std::string_view key)> calendar_event;
  std::function<Done(const calendar::CalendarEvent& event)> start_recording_from_reminder;

  // Where slow work runs; unset: a detached thread.
  std::function<void(std::function<void()> body)> spawn;
  // The label restore after a stop: its clock and its pause (unset: the steady clock
  // and a real sleep), for tests.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds restore_poll{250};
  std::chrono::milliseconds restore_deadline{std::chrono::seconds(120)};
};

// Runs the action of the entry `id` on the main thread; unknown ids do nothing.
void on_tray_menu_event(std::string_view id, const TrayActionServices& services);

// After a stop: the `record` and `quick-thought` entries get their texts back once the
// stopped recording's `recording.pid` is gone (checked every `restore_poll`, for at
// most `restore_deadline`; still there then, the texts stay), or at once when what was
// stopped was not a recording.
void restore_capture_labels(bool was_recording, const TrayActionServices& services);

// The screen-share entry: Linux cannot keep windows out of screen sharing, so there the
// entry says so and is disabled; the setting itself is kept.
desktop_state::main::EntryState screen_share_entry(bool hidden, bool can_hide);

// The recording pill's buttons: "settings" or "popover"; "Unknown pill action: {}".
struct PillServices {
  std::function<desktop_state::Shell*()> shell;
  desktop_main::commands::MainWindowServices main_window;
  // Whether the libreta is folded into the pill (its note open, its window hidden), and
  // showing it again on the main thread: then the pill stands for it, and a click brings
  // it back rather than opening the popover.
  std::function<bool()> libreta_folded;
  std::function<void()> open_libreta_window;
  // Opens the popover at the top right of the work area (Linux has no tray-icon
  // rectangle); unset: the main window is shown instead.
  std::function<void()> open_menubar_window;
};
Done cmd_recording_pill_action(std::string_view action, const PillServices& services);

// The clean-up when the application exits.
struct ExitCleanupServices {
  std::shared_ptr<desktop_state::AppState> state;
  std::shared_ptr<desktop_state::Guarded<desktop_state::MobileWatcher>> mobile_watcher;
  // Writes "stop" into the Coach's `copilot.stop`; unset or failing, the Coach is only
  // marked as stopping.
  std::function<Done()> write_coach_stop;
  // Ends one embedded terminal session; unset: the sessions are left as they are.
  std::function<void(const std::string& id)> kill_session;
};
// Stops the mobile-capture watcher (its flag; its thread runs down), asks a running
// Coach to stop, and ends every embedded terminal session, emptying their map.
void stop_coach_on_exit(const ExitCleanupServices& services);

}  // namespace orvane::desktop_tray::main
