// Which way Recall can answer now (private Chat or the assistant in the terminal), and
// the preparation of a deferred assistant session before a Terminal-chat question:
// the session is verified first, and only then is the meeting it may read written into
// its workspace. The provider checks (endpoint validation, the private-chat probe, the
// sign-in probes) are the Recall chat's and come in as services.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_recall/recall_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/pty.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recall::commands {

namespace fs = std::filesystem;

struct RecallChatReadiness {
  bool native_available = false;
  bool terminal_available = false;
  bool terminal_authenticated = false;
  std::string recommended_mode = "terminal";
  std::string provider = "unavailable";
  std::string assistant_name = "Your assistant";
  std::string message;

  static const json::Record<RecallChatReadiness>& json_record();
  bool operator==(const RecallChatReadiness&) const = default;
};

// A local server's URL as its check accepted it: where to try to connect.
struct CheckedEndpoint {
  std::string host;
  std::uint16_t port = 80;
  std::vector<std::string> addresses;  // the numeric addresses the check found; empty for a literal host
};

struct RecallReadinessServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The Ollama and OpenAI-compatible URL checks; none when the URL is refused.
  std::function<std::optional<CheckedEndpoint>(std::string_view url)> check_ollama_url;
  std::function<std::optional<CheckedEndpoint>(std::string_view url)> check_openai_compatible_url;
  // The private-chat profile's mode ("claude_bare", "claude_safe_mode", "codex_exec"), or none.
  std::function<std::optional<std::string>(const config::Config&)> private_chat_mode;
  // The sign-in probes, in a working directory or none.
  std::function<bool(const fs::path& program, const std::optional<fs::path>& cwd)> claude_logged_in;
  std::function<bool(const fs::path& program, const std::optional<fs::path>& cwd)> codex_logged_in;
  // The pool the work runs on; unset or null, it runs on the task's own thread.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// The record when the readiness work itself ended abnormally.
RecallChatReadiness readiness_failed();

// The configured agent's display name: "Claude", "Codex", "Cursor Agent", or its pieces
// capitalized ("my-cli_tool" is "My Cli Tool"); "Your assistant" when blank.
std::string assistant_display_name(std::string_view agent);

// The file stem is claude, respectively codex, in any ASCII case.
bool program_is_claude(std::string_view program);
bool program_is_codex(std::string_view program);

// 127.0.0.0/8 or exactly ::1, as numeric text.
bool is_loopback_address(std::string_view address);
// A TCP connection to one of the loopback addresses (the host itself when none are
// given) succeeds within 300 ms; every other address is passed over, never tried.
bool local_endpoint_reachable(const CheckedEndpoint& endpoint);

RecallChatReadiness assess_recall_readiness(const RecallReadinessServices& services);

// "Recall terminal state is unavailable." never arises here (the lock cannot be left
// broken); "Recall has not started an assistant yet. No meeting context was read.", the
// sign-in refusal, the strict configuration's message, the meeting check's, the
// workspace's. Nothing is written before the session and its sign-in are verified.
std::expected<void, RecallError> prepare_recall_terminal_meeting(
    const RecallReadinessServices& services, const desktop_state::Shared<desktop_state::pty::SessionTable>& sessions,
    const std::optional<std::string>& meeting_path);

// `cmd_recall_chat_readiness` and `cmd_prepare_recall_terminal_meeting`, their work on
// the blocking pool: work that throws answers the failed record, or "Recall provider
// verification stopped unexpectedly.".
void bind_recall_readiness_rows(desktop_dispatch::Rows& rows, const RecallReadinessServices& services,
                                const desktop_state::Shared<desktop_state::pty::SessionTable>& sessions);

}  // namespace orvane::desktop_recall::commands
