// The assistant terminal's rows over the running program: the session table of the
// program's state, each session's events to its own window, the main window shown and
// told to expand its Recall area.
#include "orvane/desktop/assistant_terminal.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/main_window.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_terminal_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop::commands::AssistantTerminalServices s;
  const auto shell = services.shell;
  s.sessions = services.app.managed.state->terminal_sessions;
  s.emit = [shell](std::string_view window, std::string_view event,
                   std::string_view payload) -> desktop::pty::Result {
    auto* running = shell();
    if (running == nullptr) return std::unexpected(std::string("the shell has ended"));
    if (auto sent = running->emit(event, payload, window); !sent) return std::unexpected(sent.error().message);
    return {};
  };
  s.version = services.app.context.settings.version;
  s.config_path = [] { return config::Config::config_path(); };
  s.expand_main = [shell, &setup = services.setup](std::string_view payload) {
    auto* running = shell();
    if (running == nullptr || !running->has_window("main")) return;
    desktop::commands::show_main_window(*running, setup.main_window);
    (void)running->emit("recall:expand", payload, "main");
  };
  s.voice_active = services.app.managed.state->voice_session_active;
  desktop::commands::bind_assistant_terminal_rows(rows, s);
}

}  // namespace orvane::desktop_app
