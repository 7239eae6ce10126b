// The Recall chat turn: the send and cancel commands, the active-turn slot, the private
// chat directory and the agent process, started as the leader of its own group so that
// ending the group ends whatever it started.
#include "orvane/desktop_recall/recall_turn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/process.hpp"
#include "orvane/summarize/recall_chat.hpp"

namespace orvane::desktop_recall::commands {

using desktop_state::commands::RecallChild;
using desktop_state::commands::RecallTurnRecord;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::util::UniqueFd;

namespace {

// The turn claimed for the calling window, which a cancel's end then reaches.
std::expected<RecallTurnClaim, RecallError> claim_turn(const RecallChatServices& services) {
  auto claim = begin_recall_turn(services.slot, services.counter);
  if (claim && services.asker) {
    const std::lock_guard lock(services.asker->mutex);
    services.asker->token = claim->token;
    services.asker->emit = services.emit;
  }
  return claim;
}

// A history's failure empties the conversation, and its sentence says so.
RecallError history_cleared(RecallError error) {
  if (auto* refused = std::get_if<RecallError::SourcesRefused>(&error.value)) refused->history_cleared = true;
  return error;
}

void run_task(const RecallChatServices& services, std::function<void()> task) {
  if (services.run_blocking)
    services.run_blocking(std::move(task));
  else
    task();
}

bool exited(RecallChild& child) {
  if (child.exit_status) return true;
  int status = 0;
  const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
  if (r == child.pid) child.exit_status = status;
  return child.exit_status.has_value();
}

void wait_blocking(RecallChild& child) {
  int status = 0;
  while (!child.exit_status) {
    const pid_t r = ::waitpid(child.pid, &status, 0);
    if (r == child.pid) child.exit_status = status;
    if (r < 0 && errno != EINTR) return;
  }
}

}  // namespace

std::expected<RecallTurnClaim, RecallError> begin_recall_turn(const RecallSlot& slot,
                                                              const RecallTurnCounter& counter) {
  const std::lock_guard lock(slot->mutex);
  if (slot->active) return std::unexpected(RecallError::TurnInProgress{});
  RecallTurnClaim claim{counter->fetch_add(1), std::make_shared<std::atomic<bool>>(false)};
  slot->active = desktop_state::commands::RecallActiveTurn{claim.token, claim.cancel, std::nullopt};
  return claim;
}

bool release_recall_turn(const RecallSlot& slot, std::uint64_t token) {
  std::optional<desktop_state::commands::RecallActiveTurn> released;
  {
    const std::lock_guard lock(slot->mutex);
    if (!slot->active || slot->active->token != token) return false;
    released = std::exchange(slot->active, std::nullopt);
  }
  return true;  // a child still held goes with its pipe ends, outside the lock
}

void finish_recall_turn(const RecallSlot& slot, std::uint64_t token, const RecallEmit& emit) {
  if (release_recall_turn(slot, token)) emit(recall_done_event, nullptr);
}

std::expected<fs::path, RecallError> prepare_private_chat_dir() {
  const fs::path dir = base::data_dir() / "chat";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(RecallError::ChatNotPrepared{false, ec});
  for (const char* name : {"CLAUDE.md", "AGENTS.md"}) {
    fs::remove(dir / name, ec);
    if (ec) return std::unexpected(RecallError::ChatNotPrepared{true, ec});
  }
  return dir;
}

std::expected<RecallAgentPipes, RecallError> spawn_recall_agent(const RecallSlot& slot,
                                                                const RecallAgentCommand& command,
                                                                std::uint64_t token) {
  const std::lock_guard lock(slot->mutex);
  if (!slot->active || slot->active->token != token || slot->active->cancel->load())
    return std::unexpected(RecallError::TurnCancelled{});
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  // A group of its own, so the turn's end signals everything the agent started.
  auto child = storage::process::spawn_kept(argv, storage::process::own_environment(), command.working_directory,
                                            {.in = true, .out = true, .err = true}, {},
                                            storage::process::KeyHandover::only(command.provider_keys));
  if (!child) return std::unexpected(RecallError::AgentNotStarted{child.error()});
  const pid_t pid = child->pid;
  if (slot->active->child) slot->active->child.reset();  // an earlier child's pipe ends
  slot->active->child = RecallChild{pid, std::nullopt};
  return RecallAgentPipes{std::move(child->in), std::move(child->out), std::move(child->err)};
}

std::expected<void, RecallError> terminate_recall_process_tree(RecallChild& child) {
  const pid_t p = child.pid;
  if (::kill(-p, SIGTERM) != 0 && errno != ESRCH && !child.exit_status) {
    if (::kill(p, SIGKILL) != 0) return std::unexpected(RecallError::ProcessNotEnded{errno});
  }
  const bool exited_before = child.exit_status.has_value();
  for (int i = 0; i < 10 && !exited(child); ++i) std::this_thread::sleep_for(50ms);
  if (::kill(-p, SIGKILL) != 0 && errno != ESRCH && !exited(child)) {
    if (::kill(p, SIGKILL) != 0) return std::unexpected(RecallError::ProcessNotEnded{errno});
  }
  if (exited_before) return {};
  child.stdin_pipe = UniqueFd();
  wait_blocking(child);
  if (!child.exit_status) return std::unexpected(RecallError::ProcessNotEnded{errno});
  return {};
}

RecallReap reap_recall_child(const RecallSlot& slot, std::uint64_t token) {
  std::optional<RecallChild> child;
  {
    const std::lock_guard lock(slot->mutex);
    if (!slot->active || slot->active->token != token || !slot->active->child) return {};
    child = std::exchange(slot->active->child, std::nullopt);
  }
  child->stdin_pipe = UniqueFd();
  wait_blocking(*child);
  if (!child->exit_status) return {};
  return {true, *child->exit_status};
}

void abandon_stalled_provider(const RecallSlot& slot, std::uint64_t token) {
  std::optional<RecallChild> child;
  {
    const std::lock_guard lock(slot->mutex);
    if (!slot->active || slot->active->token != token || !slot->active->child) return;
    child = std::exchange(slot->active->child, std::nullopt);
  }
  if (auto ended = terminate_recall_process_tree(*child); !ended)
    spdlog::warn("failed to terminate stalled Recall chat provider: {}", ended.error().text());
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!exited(*child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  if (!exited(*child)) spdlog::warn("Recall chat provider survived termination; abandoning the reap");
}

std::optional<std::uint64_t> cancel_recall_turn(const RecallSlot& slot) {
  std::optional<RecallChild> child;
  std::uint64_t token = 0;
  {
    const std::lock_guard lock(slot->mutex);
    if (!slot->active) return std::nullopt;
    slot->active->cancel->store(true);
    token = slot->active->token;
    child = std::exchange(slot->active->child, std::nullopt);
  }
  if (child) {
    if (auto ended = terminate_recall_process_tree(*child); !ended)
      spdlog::warn("failed to terminate Recall chat process tree cleanly: {}", ended.error().text());
  }
  if (!release_recall_turn(slot, token)) return std::nullopt;
  return token;
}

void recall_chat_cancel(const RecallChatServices& services) {
  const auto ended = cancel_recall_turn(services.slot);
  if (!ended) return;
  RecallEmit emit = services.emit;
  if (services.asker) {
    const std::lock_guard lock(services.asker->mutex);
    if (services.asker->token == ended && services.asker->emit) emit = services.asker->emit;
  }
  if (emit) emit(recall_done_event, nullptr);
}

void recall_chat_clear(const RecallChatServices& services) { clear_recall_conversation(services.conversation); }

namespace {

std::expected<void, RecallError> send_to_agent(std::string_view message, const std::string& engine,
                                               const fs::path& chat_dir, const PrivateChatProfile& profile,
                                               const std::vector<desktop_state::commands::RecallSource>& merged,
                                               const std::string& framed, const RecallChatServices& services) {
  auto invocation = summarize::build_chat_invocation(base::text::to_valid_utf8(profile.command_path), framed, true,
                                                     chat_isolation(profile.mode), profile.read_roots);
  if (!invocation)
    return std::unexpected(RecallError::InvocationNotBuilt{invocation.error().text()});
  const RecallAgentCommand command{profile.command_path, invocation->args, chat_dir,
                                   profile.mode == PrivateChatMode::claude_bare
                                       ? std::vector<std::string>{"ANTHROPIC_API_KEY"}
                                       : std::vector<std::string>{}};
  const auto fresh = services.settings->load_strict();
  if (!fresh) {
    clear_recall_conversation(services.conversation);
    return std::unexpected(RecallError::NotReauthorized{});
  }
  if (!recheck_recall_agent(engine, profile, merged, *fresh, chat_dir)) {
    clear_recall_conversation(services.conversation);
    return std::unexpected(RecallError::ChangedBeforeUse{});
  }
  auto claim = claim_turn(services);
  if (!claim) return std::unexpected(claim.error());
  auto pipes = spawn_recall_agent(services.slot, command, claim->token);
  if (!pipes) {
    release_recall_turn(services.slot, claim->token);
    return std::unexpected(pipes.error());
  }
  if (invocation->stdin_text) {
    std::optional<RecallError> failure;
    if (pipes->stdin_pipe.get() < 0)
      failure = RecallError::AgentStdinUnavailable{};
    else if (!base::util::write_all_to_pipe(pipes->stdin_pipe.get(), *invocation->stdin_text))
      failure = RecallError::PromptNotDelivered{};
    pipes->stdin_pipe = UniqueFd();
    if (failure) {
      cancel_recall_turn(services.slot);
      return std::unexpected(*failure);
    }
  }
  RecallAgentJob job{std::move(pipes->stdout_pipe), std::move(pipes->stderr_pipe),
                     profile.mode == PrivateChatMode::codex_exec,
                     RecallTurnRecord{std::string(message), {}, merged}, *claim};
  try {
    run_task(services, [&] { stream_agent_chat(std::move(job), services); });
  } catch (const std::exception& e) {
    release_recall_turn(services.slot, claim->token);
    return std::unexpected(RecallError::StreamFailed{RecallError::Stream::Agent, e.what()});
  }
  return {};
}

}  // namespace

std::expected<void, desktop_recall::commands::RecallError> recall_chat_send(std::string_view message,
                                                                            const RecallChatServices& services) {
  if (base::text::trim_start_white_space(message).starts_with('/'))
    return std::unexpected(desktop_recall::commands::RecallError::SlashCommand{});
  std::error_code ec;
  fs::create_directories(base::data_dir() / "assistant", ec);
  if (ec) return std::unexpected(desktop_recall::commands::RecallError::WorkspaceNotCreated{ec});
  const auto chat_dir = desktop_recall::commands::prepare_private_chat_dir();
  if (!chat_dir) return std::unexpected(chat_dir.error());
  const auto config = services.settings->load_strict();
  if (!config) return std::unexpected(desktop_recall::commands::RecallError::SettingsUnreadable{config.error()});
  const std::string engine = config->summarization.engine;
  const RecallProviderKind kind = recall_provider_kind(engine);
  std::optional<desktop_recall::commands::PrivateChatProfile> profile;
  if (kind == RecallProviderKind::agent) {
    profile = desktop_recall::commands::probe_private_chat_agent(*config, *chat_dir);
    if (!profile) return std::unexpected(desktop_recall::commands::RecallError::PrivateChatNotReady{});
  }
  auto context = desktop_recall::commands::build_recall_context(message, *config);
  if (!context) return std::unexpected(context.error());
  const std::string prompt = desktop_recall::commands::recall_current_prompt(
      context->text, desktop_recall::commands::screen_context_prompt_block(), message);
  const std::vector<RecallTurnRecord> history = services.conversation->get();
  auto merged = desktop_recall::commands::merge_recall_sources(history, context->sources);
  if (merged) {
    if (auto verified = desktop_recall::commands::reverify_recall_sources(*merged, *config); !verified)
      merged = std::unexpected(verified.error());
  }
  if (!merged) {
    desktop_recall::commands::clear_recall_conversation(services.conversation);
    return std::unexpected(history_cleared(std::move(merged.error())));
  }
  if (kind == RecallProviderKind::agent)
    return send_to_agent(message, engine, *chat_dir, *profile, *merged,
                         desktop_recall::commands::frame_recall_prompt(history, prompt), services);

  const bool ollama = kind == RecallProviderKind::ollama;
  auto endpoint =
      ollama ? desktop_recall::commands::validate_recall_ollama_url(config->summarization.ollama_url, services.resolve)
             : desktop_recall::commands::validate_recall_openai_compatible_url(
                   config->summarization.openai_compatible_base_url, services.resolve);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto claim = claim_turn(services);
  if (!claim) return std::unexpected(claim.error());
  desktop_recall::commands::RecallStreamJob job{
      ollama ? RecallDialect::ollama : RecallDialect::openai_compatible,
      history,
      prompt,
      ollama ? config->summarization.ollama_model : config->summarization.openai_compatible_model,
      std::move(*endpoint),
      RecallTurnRecord{std::string(message), {}, std::move(*merged)},
      *claim};
  try {
    run_task(services, [&] { desktop_recall::commands::stream_local_chat(std::move(job), services); });
  } catch (const std::exception& e) {
    desktop_recall::commands::release_recall_turn(services.slot, claim->token);
    return std::unexpected(desktop_recall::commands::RecallError::StreamFailed{
        ollama ? RecallError::Stream::Ollama : RecallError::Stream::OpenAiCompatible, e.what()});
  }
  return {};
}

}  // namespace orvane::desktop_recall::commands
