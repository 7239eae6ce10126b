// The assistant session's start, its notices and its rows. The workspace files are
// written before the session table is locked; the table stays locked from the session
// check until the notice is typed, and the window is shown after it is released.
#include <algorithm>
#include <cstdio>
#include <array>
#include <cctype>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_main/coach_model.hpp"
#include "orvane/desktop_recall/assistant_terminal.hpp"
#include "orvane/desktop_recall/recall_probe.hpp"
#include "orvane/jobs/new_note.hpp"

namespace orvane::desktop_recall::commands {

using desktop_state::pty::SessionTable;

namespace dd = desktop_dispatch;

namespace {

constexpr std::string_view assistant_title = "Pellum Assistant";

desktop_state::pty::Result type_notice(SessionTable& sessions, std::string_view notice) {
  const auto program = desktop_state::pty::session_program(sessions, desktop_state::pty::assistant_id).value_or("");
  return desktop_state::pty::write_input(sessions, desktop_state::pty::assistant_id, notice_input(program, notice));
}

}  // namespace

std::string meeting_title(const fs::path& note) {
  const std::string stem = note.stem().string();
  if (stem.empty() || !base::text::valid_utf8(stem)) return "Meeting Discussion";
  // A leading date keeps its own dashes: 2025-03-14-weekly-sync is "2025-03-14 weekly sync".
  auto digit = [&stem](std::size_t i) { return std::isdigit(static_cast<unsigned char>(stem[i])) != 0; };
  const bool dated = stem.size() >= 10 && stem[4] == '-' && stem[7] == '-' && digit(0) && digit(1) && digit(2) &&
                     digit(3) && digit(5) && digit(6) && digit(8) && digit(9);
  std::string title = stem;
  std::replace(title.begin() + (dated ? 10 : 0), title.end(), '-', ' ');
  return "Discussing: " + title;
}

bool program_is_shell(std::string_view program) {
  const std::string name = fs::path(program).filename().string();
  return name == "sh" || name == "zsh" || name == "bash" || name == "fish";
}

std::string one_line_notice(std::string_view notice) {
  const std::string text = base::text::to_valid_utf8(notice);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += ' ';
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';  // U+0080 to U+009F, the C1 controls
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string notice_input(std::string_view program, std::string_view notice) {
  const std::string line = one_line_notice(notice);
  if (program_is_shell(program)) return "cat <<'__ORVANE__'\n" + line + "\n__ORVANE__\n";
  return line + "\n";
}

std::string meeting_focus_notice(std::string_view program, std::string_view title) {
  return notice_input(program, fmt::format("Pellum changed focus to {}. Read CURRENT_MEETING.md and your assistant "
                                           "instructions (CLAUDE.md or AGENTS.md), then help with that meeting.",
                                           title));
}

// Where the assistant is chosen: the console's Settings alone offers it.
constexpr std::string_view choose_another = "or choose another assistant in the console’s Settings, under AI & Privacy › Recall agent.";

std::string assistant_cli_missing_message(std::string_view name, const std::vector<fs::path>& broken,
                                          const fs::path& config_path) {
  const bool claude = name == "claude";
  if (!broken.empty())
    return fmt::format("Recall needs '{}', but the installed copy cannot be run. {} {} Pellum found the broken copy at {}.",
                       name, claude ? "Reinstall Claude Code," : "Reinstall that assistant CLI,", choose_another,
                       broken.front().string());
  return fmt::format("'{}' was not found on PATH or in common install locations. {} {} Settings file: {}", name,
                     claude ? "Install Claude Code," : "Install it,", choose_another, config_path.string());
}

std::expected<AssistantStart, AssistantError> start_assistant_session(const AssistantTerminalServices& services,
                                                                      std::string_view mode,
                                                                      const std::optional<std::string>& meeting_path,
                                                                      const std::optional<std::string>& agent,
                                                                      std::optional<bool> theme_dark,
                                                                      std::string_view window) {
  const fs::path config_path = services.settings->path();
  const auto config = services.settings->load();
  std::string title;
  if (mode == "meeting") {
    if (!meeting_path) return std::unexpected(AssistantError::MeetingPathRequired{});
    title = meeting_title(*meeting_path);
  } else if (mode == "assistant" || mode == "deferred") {
    title = assistant_title;
  } else {
    return std::unexpected(AssistantError::UnknownMode{std::string(mode)});
  }

  const auto refused = [](const auto& error) { return std::unexpected(AssistantError::Workspace{error.text()}); };
  auto workspace = desktop_main::assistant::ensure_workspace(config);
  if (!workspace) return refused(workspace.error());
  if (auto written = desktop_main::assistant::write_agent_instructions(*workspace, config); !written)
    return refused(written.error());
  if (auto cleared = desktop_main::assistant::clear_assistant_context(*workspace); !cleared)
    return refused(cleared.error());
  if (mode == "meeting") {
    if (auto valid = jobs::new_note::validate_meeting_path(*meeting_path, config.output_dir); !valid)
      return std::unexpected(AssistantError::MeetingRefused{valid.error()});
    if (auto written = desktop_main::assistant::write_meeting_context(*workspace, *meeting_path, config); !written)
      return refused(written.error());
  } else {
    if (mode == "deferred")
      if (auto written = desktop_main::assistant::write_deferred_instructions(*workspace); !written)
        return refused(written.error());
    if (auto cleared = desktop_main::assistant::clear_current_meeting(*workspace); !cleared)
      return refused(cleared.error());
  }

  // The terminal window's page may still be loading when output starts: a new session
  // for it waits behind the gate, which its page (or a page already there) opens.
  std::string shown_in(window);
  const bool gated = window == desktop_windows::commands::terminal_label && static_cast<bool>(services.show_window);
  auto started =
      services.sessions->with([&](SessionTable& sessions) -> std::expected<void, AssistantError> {
        if (!desktop_state::pty::assistant_session_id(sessions)) {
          const std::string name = agent ? *agent : config.assistant.agent;
          const auto found = desktop_main::commands::assistant_cli_search_path(name);
          if (const auto* broken = std::get_if<std::vector<fs::path>>(&found))
            return std::unexpected(AssistantError::AssistantMissing{name, *broken, config_path});
          const fs::path& program = std::get<fs::path>(found);
          desktop_state::pty::StartRequest request;
          request.id = std::string(desktop_state::pty::assistant_id);
          request.program = base::text::valid_utf8(program.string()) ? program.string() : name;
          request.arguments = assistant_permission_args(name, config.assistant.agent_args);
          request.cwd = *workspace;
          request.window = shown_in;
          request.title = title;
          request.theme_dark = theme_dark;
          if (gated) {
            services.page_gate->close();
            request.before_output = [gate = services.page_gate, limit = services.page_wait] {
              if (!gate->wait(limit))
                std::fputs("[pty] the terminal window did not call; its output flows anyway\n", stderr);
            };
          }
          auto spawned =
              desktop_state::pty::spawn_session(sessions, request, services.emit, services.version, services.env);
          if (spawned) return {};
          if (gated) services.page_gate->open();
          return std::unexpected(AssistantError::Session{spawned.error().text()});
        }
        shown_in = desktop_state::pty::session_window(sessions, desktop_state::pty::assistant_id).value_or(shown_in);
        (void)desktop_state::pty::set_session_title(sessions, desktop_state::pty::assistant_id, title);
        if (mode != "meeting") return {};
        const auto program =
            desktop_state::pty::session_program(sessions, desktop_state::pty::assistant_id).value_or("");
        if (auto typed = desktop_state::pty::write_input(sessions, desktop_state::pty::assistant_id,
                                                         meeting_focus_notice(program, title));
            !typed)
          return std::unexpected(AssistantError::Session{typed.error().text()});
        return {};
      });
  if (!started) return std::unexpected(std::move(started.error()));

  if (services.show_window && services.show_window(shown_in, nlohmann::json{{"mode", mode}, {"title", title}}.dump()) &&
      shown_in == desktop_windows::commands::terminal_label)
    services.page_gate->open();
  return AssistantStart{std::string(desktop_state::pty::assistant_id), title};
}

std::expected<void, AssistantError> run_meeting_debrief(const AssistantTerminalServices& services,
                                                        const std::string& path, std::string_view window) {
  const auto config = services.settings->load();
  if (auto valid = jobs::new_note::validate_meeting_path(path, config.output_dir); !valid)
    return std::unexpected(AssistantError::MeetingRefused{valid.error()});
  if (auto started = start_assistant_session(services, "meeting", path, std::nullopt, std::nullopt, window); !started)
    return std::unexpected(std::move(started.error()));
  services.sessions->with([](SessionTable& sessions) {
    (void)type_notice(sessions, "Run /orvane-debrief for CURRENT_MEETING.md.");
  });
  return {};
}

nlohmann::json list_agents() {
  constexpr std::array candidates = {"claude", "codex", "gemini", "opencode", "pi", "agent", "bash", "zsh"};
  nlohmann::json found = nlohmann::json::array();
  for (const char* name : candidates)
    if (const auto path = desktop_main::commands::assistant_cli_search_path(name);
        std::holds_alternative<fs::path>(path))
      found.push_back({{"name", name}, {"path", std::get<fs::path>(path).string()}});
  return found;
}

void bind_assistant_terminal_rows(dd::Rows& rows, const AssistantTerminalServices& services) {
  // The console's Recall panel asks with a terminal of its own: the session shows there.
  rows.bind("cmd_spawn_terminal",
            dd::command(dd::key<std::string>("mode"), dd::optional_key<std::string>("meetingPath"),
                        dd::optional_key<std::string>("agent"), dd::optional_key<bool>("themeDark"), dd::window(),
                        [services](const std::string& mode, const std::optional<std::string>& meeting,
                                   const std::optional<std::string>& agent, std::optional<bool> dark,
                                   const std::string& caller) -> std::expected<std::string, std::string> {
                          auto started = start_assistant_session(services, mode, meeting, agent, dark, caller);
                          if (!started) return std::unexpected(started.error().text());
                          return started->id;
                        }));
  // The terminal window's first call, made once its page listens.
  rows.bind(
      "cmd_terminal_info",
      dd::command(dd::key<std::string>("sessionId"), dd::window(),
                  [services](const std::string& id, const std::string& caller) {
                    if (caller == desktop_windows::commands::terminal_label) services.page_gate->open();
                    return services.sessions->with([&](const SessionTable& sessions) {
                      return desktop_state::pty::session_title(sessions, id).value_or(std::string(assistant_title));
                    });
                  }));
  rows.bind("cmd_run_meeting_debrief", dd::command(dd::key<std::string>("path"), dd::window(),
                                                   [services](const std::string& path, const std::string& caller) {
                                                     return run_meeting_debrief(services, path, caller);
                                                   }));
  rows.bind("cmd_pty_input",
            dd::command(dd::key<std::string>("sessionId"), dd::key<std::string>("data"),
                        [services](const std::string& id, const std::string& data) {
                          return services.sessions->with([&](SessionTable& sessions) {
                            return desktop_state::pty::write_input(sessions, id, data);
                          });
                        }));
  rows.bind(
      "cmd_pty_resize",
      dd::command(dd::key<std::string>("sessionId"), dd::key<std::uint16_t>("cols"), dd::key<std::uint16_t>("rows"),
                  [services](const std::string& id, std::uint16_t cols, std::uint16_t rows) {
                    return services.sessions->with([&](SessionTable& sessions) {
                      return desktop_state::pty::resize_session(sessions, id, cols, rows);
                    });
                  }));
  rows.bind("cmd_pty_kill", dd::command(dd::key<std::string>("sessionId"), [services](const std::string& id) {
              desktop_state::pty::remove_and_kill(*services.sessions, id);
            }));
  rows.bind("cmd_set_open_artifact", dd::command(dd::key<std::string>("path"), [services](const std::string& path) {
              return set_open_artifact(services, path);
            }));
  rows.bind("cmd_clear_open_artifact", dd::command([services] { return clear_open_artifact(services); }));
  rows.bind("cmd_list_agents", dd::command([] { return list_agents(); }));
  rows.bind("cmd_voice_status", dd::command([services] {
              return nlohmann::json{{"available", false},
                                    {"active", services.voice_active && services.voice_active->load()}};
            }));
}

}  // namespace orvane::desktop_recall::commands
