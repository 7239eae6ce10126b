// The window rows: bringing the main window back, closing the meeting reminder, the
// floating windows' scaling and a meeting's calendar notes in the main window, each
// through the running shell.
#include <optional>
#include <string>

#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_windows/window_rows.hpp"
#include "orvane/desktop_windows/window_scaling.hpp"

namespace orvane::desktop_windows {

namespace dd = desktop_dispatch;

void bind_window_rows(dd::Rows& rows, const WindowRowServices& services) {
  rows.bind("cmd_show_main_window", dd::command([shell = services.shell, window = services.main_window] {
              if (desktop_state::Shell* running = shell ? shell() : nullptr)
                desktop_main::commands::show_main_window(*running, window);
            }));
  rows.bind("cmd_close_meeting_prompt", dd::command([shell = services.shell] {
              if (desktop_state::Shell* running = shell ? shell() : nullptr)
                desktop_main::commands::close_meeting_prompt_window(*running);
            }));
  rows.bind("cmd_scale_window", dd::command(dd::key<std::string>("label"), dd::key<double>("zoom"),
                                            [shell = services.shell](const std::string& label, double zoom) {
                                              desktop_state::Shell* running = shell ? shell() : nullptr;
                                              // Before the loop runs no window is open.
                                              if (running == nullptr) return desktop_state::ShellResult();
                                              return desktop_windows::commands::scale_window(*running, label, zoom);
                                            }));
  // The prompt's and the tray's meetings lead here.
  rows.bind("cmd_open_calendar_notes",
            desktop_dispatch::command(desktop_dispatch::optional_key<std::string>("title"),
                                      [shell = services.shell, main_window = services.main_window](
                                          std::optional<std::string> title) -> desktop_state::ShellResult {
                                        if (desktop_state::Shell* running = shell())
                                          return desktop_main::commands::open_calendar_notes(*running, main_window,
                                                                                             title);
                                        return {};
                                      }));
}

}  // namespace orvane::desktop_windows
