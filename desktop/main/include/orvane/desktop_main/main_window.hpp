// The operations many places of the desktop application share: bring up the main
// window, ask for a new note, close the meeting prompt, and quit without cutting off a
// recording. Windows go through the `Shell`; what they need of the rest of the
// application is handed in.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/desktop_state/desktop_error.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_main::commands {

struct MainWindowServices {
  // `privacy.hide_from_screen_share` of the settings, read when the window is built.
  std::function<bool()> hide_from_screen_share;
  // Brings the tray up to date with the current activity; skipped while unset.
  std::function<void()> refresh_tray;
};

// The main window as it is built.
desktop_state::WindowSpec main_window_spec(bool hide_from_screen_share);

// Shows the application and its main window, building it when needed; a minimized
// window is restored, one on no monitor centered, then shown and focused. Each failure
// is logged and skipped.
void show_main_window(desktop_state::Shell& shell, const MainWindowServices& services);

// Shows the main window, then asks its page for a new note ("note:requested").
void request_new_note(desktop_state::Shell& shell, const MainWindowServices& services);

// `cmd_open_calendar_notes`: shows the main window, then asks its page for the notes of
// the meeting `title` ("calendar:open-notes" {"title": title or null}); a refused event
// answers its text.
desktop_state::ShellResult open_calendar_notes(desktop_state::Shell& shell, const MainWindowServices& services,
                                               const std::optional<std::string>& title);

// Destroys the "meeting-prompt" window if there is one.
void close_meeting_prompt_window(desktop_state::Shell& shell);

// Whether a quit is under way in this process. The process has one; tests make theirs.
struct QuitState {
  std::atomic<bool> in_progress{false};
};
QuitState& process_quit_state();

struct QuitServices {
  QuitState* state = &process_quit_state();
  // Whether a live process owns the recording (`recording.pid` names a running owner).
  // A file left by a recording that died counts as none.
  std::function<bool()> recording_running;
  // Asks the recording to stop; why not, when it cannot.
  std::function<std::expected<void, desktop_state::DesktopError>()> request_recording_stop;
  // Stops the Coach session before the process ends; skipped while unset.
  std::function<void()> stop_coach;
  std::chrono::milliseconds poll_interval{250};
  // How long a stopping recording may take before the quit goes ahead without it.
  std::chrono::milliseconds release_deadline{std::chrono::seconds(60)};
};

// The last step of every quit: stop the Coach, then end the event loop with `code`.
void exit_after_coach_stop(desktop_state::Shell& shell, int code, const QuitServices& services);

// Quits at once when nothing records; otherwise asks the recording to stop and quits
// once it has (or once the deadline has passed, saying so). A second quit while one is
// under way does nothing; a refused stop lets a later quit through.
void graceful_quit(desktop_state::Shell& shell, int code, const QuitServices& services);

// The recording observation of the data directory, as `QuitServices` wants it.
bool live_recording_owner();

// The quit path over the data directory's recording and the application's own stop
// flags (`recording_active`, `recording_stop_requested`), which the services keep.
QuitServices quit_services_for(std::shared_ptr<std::atomic<bool>> recording,
                               std::shared_ptr<std::atomic<bool>> stop_requested);

}  // namespace orvane::desktop_main::commands
