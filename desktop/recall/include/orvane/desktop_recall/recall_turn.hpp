// One Recall chat turn from the question to its last event: the checks, the single
// active-turn slot, the private chat directory, the agent process (its own group, ended
// whole) and the streaming tasks that carry the answer to the window that asked as
// "recall-chat-chunk", "recall-chat-error" and, once, "recall-chat-done".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/desktop_recall/recall_context.hpp"
#include "orvane/desktop_recall/recall_probe.hpp"
#include "orvane/desktop_recall/recall_providers.hpp"
#include "orvane/desktop_state/recall_records.hpp"

namespace orvane::desktop_recall::commands {

using RecallSlot = std::shared_ptr<desktop_state::commands::RecallTurnSlot>;
using RecallTurnCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
// Sends one event to the window that asked; a payload of null for "recall-chat-done".
using RecallEmit = std::function<void(std::string_view event, const nlohmann::json& payload)>;
// Sends one event to the window labelled `window`.
using RecallEmitTo =
    std::function<void(std::string_view window, std::string_view event, const nlohmann::json& payload)>;

// The events of the turn in progress, noted when it is claimed: a cancel ends the turn in
// the page that waits for it, whichever window the cancel came from.
struct RecallAsker {
  std::mutex mutex;
  std::optional<std::uint64_t> token;
  RecallEmit emit;
};

inline constexpr std::string_view recall_chunk_event = "recall-chat-chunk";
inline constexpr std::string_view recall_error_event = "recall-chat-error";
inline constexpr std::string_view recall_done_event = "recall-chat-done";

// What the two commands share; the resolver is the system's outside tests.
struct RecallChatServices {
  // Read strictly at each send and again before the answer is kept.
  std::shared_ptr<const desktop_state::Settings> settings = desktop_state::Settings::program();
  RecallConversation conversation;
  RecallSlot slot;
  RecallTurnCounter counter;
  // The calling window's events.
  RecallEmit emit;
  std::shared_ptr<RecallAsker> asker = std::make_shared<RecallAsker>();
  HostResolver resolve = system_resolve;
  // Runs a streaming task on the runtime's blocking pool and waits for it, passing on
  // what it throws; unset, the task runs on the caller's thread.
  std::function<void(std::function<void()>)> run_blocking;
  // The whole exchange with a local server, from connecting to the last byte.
  std::chrono::milliseconds local_stream_limit = std::chrono::seconds(120);
};

struct RecallTurnClaim {
  std::uint64_t token = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
};

std::expected<RecallTurnClaim, RecallError> begin_recall_turn(const RecallSlot& slot, const RecallTurnCounter& counter);
bool release_recall_turn(const RecallSlot& slot, std::uint64_t token);
void finish_recall_turn(const RecallSlot& slot, std::uint64_t token, const RecallEmit& emit);

// data directory / "chat", created, without "CLAUDE.md" or "AGENTS.md".
std::expected<std::filesystem::path, RecallError> prepare_private_chat_dir();

struct RecallAgentCommand {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path working_directory;
  // The provider keys the agent is given: claude's API-key mode ("--bare") signs in with
  // ANTHROPIC_API_KEY; every other mode gets none.
  std::vector<std::string> provider_keys{};
};
struct RecallAgentPipes {
  base::util::UniqueFd stdin_pipe{};  // may be closed
  base::util::UniqueFd stdout_pipe{};
  base::util::UniqueFd stderr_pipe{};
};
// Starts the agent as the leader of a new process group while holding the slot, so a
// cancel cannot come between the cancel test and the child being stored.
std::expected<RecallAgentPipes, RecallError> spawn_recall_agent(const RecallSlot& slot,
                                                                const RecallAgentCommand& command, std::uint64_t token);
// SIGTERM to the group, about 500 ms for it to go, SIGKILL to the group, then the reap.
std::expected<void, RecallError> terminate_recall_process_tree(desktop_state::commands::RecallChild& child);

struct RecallReap {
  bool reaped = false;
  int status = 0;
};
RecallReap reap_recall_child(const RecallSlot& slot, std::uint64_t token);
void abandon_stalled_provider(const RecallSlot& slot, std::uint64_t token);

// The token of the active turn it ended (the caller then emits "recall-chat-done"); none
// when no turn was active.
std::optional<std::uint64_t> cancel_recall_turn(const RecallSlot& slot);

// ---- The streams --------------------------------------------------------------------------

// A line of an OpenAI-compatible event stream.
bool sse_frame_is_malformed(std::string_view line);
bool openai_delta_has_reasoning(std::string_view line);
std::optional<std::string> openai_delta_content(std::string_view line);

enum class RecallDialect { ollama, openai_compatible };

struct RecallStreamJob {
  RecallDialect dialect = RecallDialect::ollama;
  std::vector<desktop_state::commands::RecallTurnRecord> history;
  std::string prompt;
  std::string model;
  LoopbackEndpoint endpoint;
  desktop_state::commands::RecallTurnRecord record;  // question and merged sources; the answer is filled in
  RecallTurnClaim claim;
};
// The local server's stream: re-authorized first, then relayed line by line.
void stream_local_chat(RecallStreamJob job, const RecallChatServices& services);

// Codex exec's JSON events.
enum class CodexEventKind { ignored, failure, completed, agent_message };
struct CodexEvent {
  CodexEventKind kind = CodexEventKind::ignored;
  std::string text;
};
CodexEvent codex_event_kind(const nlohmann::json& event);
bool is_agent_auth_failure(const nlohmann::json& frame);

struct RecallAgentJob {
  base::util::UniqueFd stdout_pipe{};
  base::util::UniqueFd stderr_pipe{};
  bool codex = false;
  desktop_state::commands::RecallTurnRecord record;
  RecallTurnClaim claim;
};
void stream_agent_chat(RecallAgentJob job, const RecallChatServices& services);

// ---- The commands ---------------------------------------------------------------------------

// Null once the turn has run to its end, or the message of a failure before streaming.
// The turn's events go to `services.emit`.
std::expected<void, RecallError> recall_chat_send(std::string_view message, const RecallChatServices& services);
// "recall-chat-done" goes to the window whose turn it ended, else to `services.emit`.
void recall_chat_cancel(const RecallChatServices& services);
void recall_chat_clear(const RecallChatServices& services);

}  // namespace orvane::desktop_recall::commands

namespace orvane::desktop_dispatch {
class Rows;
}

namespace orvane::desktop_recall {

// `cmd_recall_chat_send`, `cmd_recall_chat_cancel` and `cmd_recall_chat_clear`; each
// call's events go through `emit_to` to the window that made it.
void bind_recall_chat_rows(desktop_dispatch::Rows& rows, commands::RecallChatServices services,
                           commands::RecallEmitTo emit_to);

}  // namespace orvane::desktop_recall
