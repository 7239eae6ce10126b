// The assistant terminal's rows over the running program: the session table of the
// program's state, each session's events to its own window, that window shown (the
// terminal window, or the console told to expand its Recall area); the tray's entry
// that opens it; and the Recall chat's readiness over the Recall providers' own checks.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/sensitive_meetings.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recall/assistant_terminal.hpp"
#include "orvane/desktop_recall/recall_probe.hpp"
#include "orvane/desktop_recall/recall_providers.hpp"
#include "orvane/desktop_recall/recall_readiness.hpp"
#include "orvane/desktop_recall/recall_turn.hpp"
#include "orvane/desktop_tray/tray_actions.hpp"
#include "orvane/desktop_windows/terminal_window.hpp"
#include "actions.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

using desktop_library::commands::LibraryError;
using desktop_state::pty::SessionTable;

namespace {

// The program state's table; a table of their own for rows bound without a state.
desktop_state::Shared<SessionTable> sessions_of(const RowServices& services) {
  if (const auto& state = services.app.managed.state) return state->terminal_sessions;
  return std::make_shared<desktop_state::Guarded<SessionTable>>();
}

desktop_recall::commands::AssistantTerminalServices terminal_services(const RowServices& services) {
  desktop_recall::commands::AssistantTerminalServices s;
  const auto shell = services.shell;
  s.sessions = sessions_of(services);
  s.page_gate = services.app.terminal_page_gate;
  s.emit = [shell](std::string_view window, std::string_view event,
                   std::string_view payload) -> desktop_state::ShellResult {
    auto* running = shell();
    if (running == nullptr) return desktop_state::desktop_error("the shell has ended");
    return running->emit(event, payload, window);
  };
  s.version = services.app.context.settings.version;
  s.settings = services.app.settings;
  s.show_window = [shell, &setup = services.setup](std::string_view window, std::string_view payload) {
    auto* running = shell();
    if (running == nullptr) return false;
    if (window == desktop_windows::commands::terminal_label)
      return desktop_windows::commands::show_terminal_window(*running);
    if (!running->has_window(window)) return false;
    if (window == "main") {
      desktop_main::commands::show_main_window(*running, setup.main_window);
    } else {
      (void)running->show_window(window);
      (void)running->focus_window(window);
    }
    (void)running->emit("recall:expand", payload, window);
    return true;
  };
  if (const auto& state = services.app.managed.state) s.voice_active = state->voice_session_active;
  return s;
}

namespace rc = desktop_recall::commands;

std::optional<rc::CheckedEndpoint> checked(std::expected<rc::LoopbackEndpoint, rc::RecallError> endpoint) {
  if (!endpoint) return std::nullopt;
  return rc::CheckedEndpoint{std::move(endpoint->host), endpoint->port, std::move(endpoint->addresses)};
}

std::string_view mode_name(rc::PrivateChatMode mode) {
  switch (mode) {
    case rc::PrivateChatMode::claude_bare:
      return "claude_bare";
    case rc::PrivateChatMode::claude_safe_mode:
      return "claude_safe_mode";
    case rc::PrivateChatMode::codex_exec:
      break;
  }
  return "codex_exec";
}

rc::RecallReadinessServices readiness_services(const RowServices& services) {
  rc::RecallReadinessServices s;
  s.settings = services.app.settings;
  s.check_ollama_url = [](std::string_view url) { return checked(rc::validate_recall_ollama_url(url)); };
  s.check_openai_compatible_url = [](std::string_view url) {
    return checked(rc::validate_recall_openai_compatible_url(url));
  };
  s.private_chat_mode = [](const config::Config& config) -> std::optional<std::string> {
    const auto chat_dir = rc::prepare_private_chat_dir();
    if (!chat_dir) return std::nullopt;
    const auto profile = rc::probe_private_chat_agent(config, *chat_dir);
    if (!profile) return std::nullopt;
    return std::string(mode_name(profile->mode));
  };
  s.claude_logged_in = [](const std::filesystem::path& program, const std::optional<std::filesystem::path>& cwd) {
    return rc::claude_logged_in(program, cwd);
  };
  s.codex_logged_in = [](const std::filesystem::path& program, const std::optional<std::filesystem::path>& cwd) {
    return rc::codex_logged_in(program, cwd);
  };
  s.runtime = services.runtime;
  return s;
}

}  // namespace

void bind_terminal_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_recall::commands::bind_assistant_terminal_rows(rows, terminal_services(services));
  rc::bind_recall_readiness_rows(rows, readiness_services(services), sessions_of(services));
}

void add_assistant_terminal(desktop_library::commands::SensitiveMeetingServices& sensitive,
                            const RowServices& services) {
  sensitive.start_assistant_meeting =
      [terminal = terminal_services(services)](
          const std::filesystem::path& note) -> std::expected<void, LibraryError> {
    auto started = desktop_recall::commands::start_assistant_session(terminal, "meeting", note.string(), std::nullopt,
                                                                     std::nullopt);
    if (!started)
      return std::unexpected(LibraryError::AssistantNotOpened{started.error().text()});
    return {};
  };
  const auto sessions = sessions_of(services);
  sensitive.session_program = [sessions](std::string_view id) {
    return sessions->with(
        [&](const SessionTable& table) { return desktop_state::pty::session_program(table, id); });
  };
  sensitive.write_to_session =
      [sessions](std::string_view id,
                 std::string_view input) -> std::expected<void, LibraryError> {
    auto written = sessions->with(
        [&](SessionTable& table) { return desktop_state::pty::write_input(table, id, input); });
    if (!written)
      return std::unexpected(LibraryError::RequestNotWritten{written.error().text()});
    return {};
  };
}

void add_assistant_tray_action(desktop_tray::main::TrayActionServices& actions, const RowServices& services) {
  actions.start_assistant_session = [terminal = terminal_services(services)]() -> desktop_tray::main::Done {
    auto started = desktop_recall::commands::start_assistant_session(terminal, "assistant", std::nullopt, std::nullopt,
                                                                     std::nullopt);
    if (!started) return std::unexpected(desktop_tray::main::TrayError::Refused{started.error().text()});
    return {};
  };
}


desktop_recall::commands::AssistantTerminalServices assistant_terminal_services(const RowServices& services) {
  return terminal_services(services);
}

desktop_recall::commands::RecallReadinessServices recall_readiness_services(const RowServices& services) {
  return readiness_services(services);
}

}  // namespace orvane::desktop_app
