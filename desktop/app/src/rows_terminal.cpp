// The assistant terminal's rows over the running program: the session table of the
// program's state, each session's events to its own window, the main window shown and
// told to expand its Recall area.
#include "orvane/desktop/assistant_terminal.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/main_window.hpp"
#include "orvane/desktop/sensitive_meetings.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace {

// The program state's table; a table of their own for rows bound without a state.
desktop::Shared<desktop::pty::SessionTable> sessions_of(const RowServices& services) {
  if (const auto& state = services.app.managed.state) return state->terminal_sessions;
  return std::make_shared<desktop::Guarded<desktop::pty::SessionTable>>();
}

desktop::commands::AssistantTerminalServices terminal_services(const RowServices& services) {
  desktop::commands::AssistantTerminalServices s;
  const auto shell = services.shell;
  s.sessions = sessions_of(services);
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
  if (const auto& state = services.app.managed.state) s.voice_active = state->voice_session_active;
  return s;
}

}  // namespace

void bind_terminal_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop::commands::bind_assistant_terminal_rows(rows, terminal_services(services));
}

void add_assistant_terminal(desktop::commands::SensitiveMeetingServices& sensitive, const RowServices& services) {
  sensitive.start_assistant_meeting = [terminal = terminal_services(services)](
                                          const std::filesystem::path& note) -> std::expected<void, std::string> {
    auto started = desktop::commands::start_assistant_session(terminal, "meeting", note.string(), std::nullopt,
                                                              std::nullopt);
    if (!started) return std::unexpected(started.error());
    return {};
  };
  const auto sessions = sessions_of(services);
  sensitive.session_program = [sessions](std::string_view id) {
    return sessions->with([&](const desktop::pty::SessionTable& table) { return desktop::pty::session_program(table, id); });
  };
  sensitive.write_to_session = [sessions](std::string_view id, std::string_view input) {
    return sessions->with([&](desktop::pty::SessionTable& table) { return desktop::pty::write_input(table, id, input); });
  };
}

}  // namespace orvane::desktop_app
