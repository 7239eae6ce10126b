// What the window shell's window and run events mean for this application: which
// window hides instead of closing, which blur closes the palette, when a quit goes
// through the graceful path and when a restart skips it; and the window operations
// used by commands (the Coach HUD, screen-share hiding, the notebook's close). The
// parts of the application that later arrive (tray, calendar feed, meeting links,
// Coach) come in through `EventServices`; a member left unset is skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/desktop_error.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_windows/palette_window.hpp"

namespace orvane::desktop_windows::calendar_feed {

// Which of the main window (1) and the menu-bar popover (2) is in front. The tray's
// calendar refreshes more often while either is; its thread reads the bits at any time.
class VisibleWindows {
 public:
  static constexpr std::uint8_t main = 1;
  static constexpr std::uint8_t menubar = 2;
  std::uint8_t bits() const { return bits_.load(); }
  void set(std::uint8_t bit) { bits_.fetch_or(bit); }
  void clear(std::uint8_t bit) { bits_.fetch_and(static_cast<std::uint8_t>(~bit)); }

 private:
  std::atomic<std::uint8_t> bits_{0};
};
VisibleWindows& process_visible_windows();

// Sets or clears the bit of "main" or "menubar" (other labels are ignored); setting one
// also asks for an ordinary calendar refresh through `wake` (level 0) when given.
void set_window_visible(VisibleWindows& windows, std::string_view label, bool visible,
                        const std::function<void(int level)>& wake);

}  // namespace orvane::desktop_windows::calendar_feed

namespace orvane::desktop_windows::commands {

// Destroys a Coach HUD that is open, then opens it at the bottom of the main window's
// monitor (or at its fixed place), unfocused and above other windows. Fails only when
// the window cannot be built: "Could not open the Coach HUD: {}".
std::expected<void, desktop_state::DesktopError> open_copilot_hud(desktop_state::Shell& shell);

// Keeps every open window from screen sharing, or lets it be shared again (the Coach
// HUD always stays kept). Where the platform cannot, nothing changes and that is logged
// once; it is never an error to the caller.
void apply_screen_share_hidden(desktop_state::Shell& shell, bool hidden);

}  // namespace orvane::desktop_windows::commands

namespace orvane::desktop_windows::main {

enum class WindowEventKind { focus_gained, focus_lost, close_requested, destroyed, theme_changed };

struct WindowEvent {
  WindowEventKind kind;
  // For theme_changed: "dark" or "light", when the shell knows it.
  std::optional<std::string> theme = std::nullopt;
};

// The application's run events. On Linux links come from a later start of the program
// (its URL arguments) and a later start without any is the re-open.
struct LinksOpened {
  std::vector<std::string> urls;
};
struct Reopen {};
// A quit the platform or the program asks for; a platform quit carries no code.
struct ExitRequested {
  std::optional<int> code;
};
// The event loop has ended.
struct Exit {
  int code = 0;
};
using RunEvent = std::variant<LinksOpened, Reopen, ExitRequested, Exit>;

// Whether the shell should go on with what it was about to do (close a window, end the
// loop) or not.
enum class Outcome { proceed, prevent };

// Set once when the shell is asked to exit with the restart code; the exit that follows
// relaunches the program.
struct RestartFlag {
  std::atomic<bool> set{false};
};
RestartFlag& process_restart_flag();

// The main window's last known theme, which the tray icon follows.
desktop_state::Guarded<std::optional<std::string>>& main_window_theme();

struct EventServices {
  // The palette's lifecycle (member 43); the palette branch is skipped without it.
  std::shared_ptr<desktop_state::AppState> state;
  calendar_feed::VisibleWindows* visible = &calendar_feed::process_visible_windows();
  std::function<void(int level)> wake_calendar_watch;
  // The main web view's liveness probe (on Linux the shell starts it on focus itself).
  std::function<void()> probe_main_webview;
  // Records the time of the popover's blur and hides it.
  std::function<void()> hide_menubar_on_blur;
  std::function<void()> refresh_tray_from_state;
  desktop_state::Guarded<std::optional<std::string>>* theme = &main_window_theme();
  // Routes meeting links, tells the pages and shows the main window.
  std::function<void(const std::vector<std::string>& urls)> open_meeting_link;
  desktop_main::commands::MainWindowServices main_window;
  desktop_main::commands::QuitServices quit;
  // The libreta's close button: folded during a recording, else asked of its page.
  desktop_libreta::commands::LibretaServices libreta;
  // The Coach's clean-up before the process ends.
  std::function<void()> stop_coach_on_exit;
  RestartFlag* restart = &process_restart_flag();
  // Starts a new copy of the program, then ends this one at once. On Linux the shell
  // does both itself once the loop has ended with the restart code.
  std::function<void()> relaunch_app;
  std::function<void(int status)> exit_immediately;
};

// Called on the main thread for every window event; unhandled ones proceed.
Outcome on_window_event(desktop_state::Shell& shell, std::string_view label, const WindowEvent& event,
                        const EventServices& services);

// Called on the main thread for every run event; only exit requests are ever prevented.
Outcome on_run_event(desktop_state::Shell& shell, const RunEvent& event, const EventServices& services);

// The exit event alone: the loop has ended, and the shell may be gone already.
void on_exit(const Exit& exit, const EventServices& services);

// An exit the program asks for with `code`: through the run-event handler, then the end
// of the loop unless the handler took it over (a restart is the restart code).
void request_exit(desktop_state::Shell& shell, std::optional<int> code, const EventServices& services);

// The links among a later start's arguments (the program name first): each argument
// that is an absolute URL (a scheme, then ":"), in order. Options are not links.
std::vector<std::string> links_in_arguments(const std::vector<std::string>& arguments);

}  // namespace orvane::desktop_windows::main
