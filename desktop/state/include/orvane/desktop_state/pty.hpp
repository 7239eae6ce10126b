// The embedded terminal: one session at a time in which the desktop runs the user's
// assistant program on a pseudo-terminal. Its output goes, as Base64 chunks of at most
// 4,096 bytes that never split a UTF-8 character, to the window the starter named as
// `pty:data:{id}`, and `pty:exit:{id}` follows once when the output ends. The table lives
// in the application state behind its one lock; ending a session happens after it is
// taken out of the table, so the wait never holds the lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/desktop_state/desktop_error.hpp"
#include "orvane/desktop_state/terminal_error.hpp"

namespace orvane::desktop_state::pty {

namespace fs = std::filesystem;

using Result = std::expected<void, TerminalError>;

inline constexpr std::string_view assistant_id = "assistant";
inline constexpr std::size_t chunk_limit = 4096;

// Sends one event with its JSON payload to the window `window` only; the shell's failure.
using Emit = std::function<std::expected<void, DesktopError>(std::string_view window, std::string_view event, std::string_view payload_json)>;

struct StartRequest {
  std::string id;
  std::string program;
  std::vector<std::string> arguments;
  fs::path cwd;
  std::string window;
  std::string title;
  std::optional<bool> theme_dark{};
  std::uint16_t cols = 120;
  std::uint16_t rows = 30;
  // Run on the reader thread before its first read, so the output waits (in the
  // terminal's own buffer) until the window that shows it listens. Skipped while unset.
  std::function<void()> before_output{};
};

// What the environment of a session is built from; `from_process` reads this process.
struct EnvInputs {
  std::optional<fs::path> home;
  std::optional<std::string> inherited_path;
  // The folder of the running program; first on PATH when `pellum` lies in it.
  std::optional<fs::path> program_dir;
  bool en_us_utf8_installed = true;
  static EnvInputs from_process();
};

// The running terminal: the child's group, the writer and the reader thread. Destroying
// it ends the session.
class Terminal;

struct Session {
  std::string window;
  std::string title;
  std::string program;
  fs::path cwd;
  std::unique_ptr<Terminal> terminal;

  Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();
};

using SessionTable = std::map<std::string, Session, std::less<>>;

// `PATH`, `HOME`, `TERM`, `COLORTERM`, `LANG`, in that order.
std::vector<std::pair<std::string, std::string>> terminal_env(const EnvInputs& inputs);

// The whole environment of a session: this process's, then `terminal_env`,
// `TERM_PROGRAM`, `TERM_PROGRAM_VERSION` and the colour hint, a later name replacing an
// earlier one.
std::vector<std::pair<std::string, std::string>> session_env(const std::vector<std::pair<std::string, std::string>>& own,
                                                             const EnvInputs& inputs, std::string_view version,
                                                             std::optional<bool> theme_dark);

// Starts the session and enters it in `table` (held locked by the caller): "Pellum only
// supports one assistant session at a time.", "Failed to open PTY: {}", "Failed to spawn
// {}: {}", "Failed to get PTY writer: {}", "Failed to get PTY reader: {}". A failed start
// leaves no child and nothing in the table.
Result spawn_session(SessionTable& table, const StartRequest& request, const Emit& emit, std::string_view version,
                     const EnvInputs& inputs = EnvInputs::from_process());

Result write_input(SessionTable& table, std::string_view id, std::string_view bytes);
Result set_session_title(SessionTable& table, std::string_view id, std::string title);
Result resize_session(SessionTable& table, std::string_view id, std::uint16_t cols, std::uint16_t rows);

// Ends a session already out of the table: SIGHUP to its process group, SIGKILL to the
// group once the program and the terminal's output are done or 2 s have passed, the
// program reaped; the reader gets 300 ms more and otherwise closes the terminal itself
// when its output ends. Answers the session's window.
std::string kill_session(Session session);

// Takes the session out of the table under its lock, then ends it; an unknown id is
// no error.
template <class Guarded>
void remove_and_kill(Guarded& table, std::string_view id) {
  auto node = table.with([&](SessionTable& sessions) { return sessions.extract(std::string(id)); });
  if (!node.empty()) (void)kill_session(std::move(node.mapped()));
}

// Lookups for the starter; none without such a session.
std::optional<std::string> session_window(const SessionTable& table, std::string_view id);
std::optional<std::string> session_title(const SessionTable& table, std::string_view id);
std::optional<std::string> session_program(const SessionTable& table, std::string_view id);
std::optional<fs::path> session_cwd(const SessionTable& table, std::string_view id);
std::optional<std::string> assistant_session_id(const SessionTable& table);

// The length of `bytes`' longest prefix that does not end inside a UTF-8 character
// (bytes that start no valid character are passed as they are).
std::size_t whole_characters(std::string_view bytes);

}  // namespace orvane::desktop_state::pty
