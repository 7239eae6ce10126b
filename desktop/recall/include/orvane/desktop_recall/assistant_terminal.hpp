// The Recall assistant in the embedded terminal: the one session "assistant", started
// or refocused in a mode ("meeting", "assistant", "deferred") in the assistant
// workspace, the notices typed into it, and its rows (`cmd_spawn_terminal`,
// `cmd_terminal_info`, `cmd_run_meeting_debrief`, `cmd_pty_input`, `cmd_pty_resize`,
// `cmd_pty_kill`, `cmd_list_agents`, `cmd_voice_status`).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_recall/assistant_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/pty.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_windows/terminal_window.hpp"

namespace orvane::desktop_recall::commands {

namespace fs = std::filesystem;

struct AssistantTerminalServices {
  desktop_state::Shared<desktop_state::pty::SessionTable> sessions;
  // The terminal's events, each to its session's window.
  desktop_state::pty::Emit emit;
  std::string version;
  std::shared_ptr<const desktop_state::Settings> settings;
  // Shows the window that shows the session: the terminal window (built when absent),
  // or the calling page's own window, which is sent "recall:expand" with the payload.
  // True when that window's page already listens. Skipped while unset.
  std::function<bool(std::string_view window, std::string_view expand_payload)> show_window;
  // Holds a new session's output for the terminal window until its page has called.
  std::shared_ptr<desktop_windows::commands::TerminalPageGate> page_gate =
      std::make_shared<desktop_windows::commands::TerminalPageGate>();
  // How long a session waits for that page before its output flows anyway.
  std::chrono::milliseconds page_wait = std::chrono::seconds(10);
  // The voice-active flag `cmd_voice_status` reads.
  desktop_state::Flag voice_active;
  desktop_state::pty::EnvInputs env = desktop_state::pty::EnvInputs::from_process();
};

struct AssistantStart {
  std::string id;
  std::string title;
};

// "Discussing: {stem with '-' as spaces}", or "Meeting Discussion" without a stem.
std::string meeting_title(const fs::path& note);

// The last path component is exactly "sh", "zsh", "bash" or "fish".
bool program_is_shell(std::string_view program);

// Every C0 and C1 control and DEL becomes a space (text that is not UTF-8 first has
// its stray bytes replaced), so a title or file name inside a notice can neither end
// the line nor reach the program as a keystroke (ESC, Ctrl-C, Ctrl-D).
std::string one_line_notice(std::string_view notice);

// The bytes typed for a notice: a here-document the shell prints, or the line an
// agent's prompt receives as a message.
std::string notice_input(std::string_view program, std::string_view notice);

std::string meeting_focus_notice(std::string_view program, std::string_view title);

// The message for an assistant program that cannot be launched: `broken` are copies
// found that are not executable regular files.
std::string assistant_cli_missing_message(std::string_view name, const std::vector<fs::path>& broken,
                                          const fs::path& config_path);

// Starts the session or refocuses the running one. A new
// session shows in `window` (the terminal window unless a page with a terminal of its
// own asked), a running one in the window it started in; that window is shown before
// any output reaches it.
std::expected<AssistantStart, AssistantError> start_assistant_session(
    const AssistantTerminalServices& services, std::string_view mode, const std::optional<std::string>& meeting_path,
    const std::optional<std::string>& agent, std::optional<bool> theme_dark,
    std::string_view window = desktop_windows::commands::terminal_label);

std::expected<void, AssistantError> run_meeting_debrief(
    const AssistantTerminalServices& services, const std::string& path,
    std::string_view window = desktop_windows::commands::terminal_label);

// Types the opened notice for `file_name`, or the cleared notice without one, into a
// running assistant session; nothing without a session.
std::expected<void, AssistantError> notify_assistant_artifact_focus(const AssistantTerminalServices& services,
                                                                    const std::optional<std::string>& file_name);
// The document pane opened `path`: the recent list, `CURRENT_ARTIFACT.md`, the notice.
std::expected<void, AssistantError> set_open_artifact(const AssistantTerminalServices& services, std::string_view path);
// The pane was closed: `CURRENT_ARTIFACT.md` goes (a missing workspace is not made), the notice.
std::expected<void, AssistantError> clear_open_artifact(const AssistantTerminalServices& services);

// The candidates "claude", "codex", "gemini", "opencode", "pi", "agent", "bash", "zsh"
// that can be launched, as {name, path}.
nlohmann::json list_agents();

void bind_assistant_terminal_rows(desktop_dispatch::Rows& rows, const AssistantTerminalServices& services);

}  // namespace orvane::desktop_recall::commands
