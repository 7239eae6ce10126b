// AI agent programs the user has installed (claude, codex, gemini, opencode, pi, or a
// program named agent): finding one, recognising which kind a command is, the one-shot
// command line of each kind, and running it as a bounded child. An agent reads meeting
// text that nobody vetted, so it starts in a fresh empty owner-only folder that is
// removed after the run; it inherits the user's environment as it is (it may sign in
// through it) and never gets a key of ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/storage/bounded_child.hpp"
#include "orvane/summarize/agent_error.hpp"

namespace orvane::summarize {

enum class AgentKind { Claude, Codex, Gemini, Opencode, Pi, Agent, Other };

AgentKind agent_kind(std::string_view command);

struct AgentInvocation {
  std::string program;  // the command exactly as passed in
  std::vector<std::string> args;
  std::optional<std::string> stdin_text;
  std::optional<std::filesystem::path> prompt_file;  // removed by the runner
};

std::expected<AgentInvocation, AgentError> build_agent_invocation(std::string_view agent, std::string_view prompt,
                                                                  std::span<const std::filesystem::path> screenshots,
                                                                  bool lean);

struct AgentLimits {
  std::uint64_t stdout_bytes = 0;
  std::uint64_t stderr_bytes = 0;
  std::chrono::nanoseconds wall_clock{0};
  bool tolerate_unread_input = false;  // an agent may stop reading its input early
};

// Runs an invocation as a bounded child (its own process group, killed whole) in a
// fresh empty owner-only folder; the prompt file and the folder are removed whatever
// happens.
std::expected<storage::bounded_child::BoundedOutput, storage::bounded_child::ChildError> run_agent_invocation(AgentInvocation invocation,
                                                                                          const AgentLimits& limits);

// A new owner-only prompt file in the data directory's "tmp" folder.
std::expected<std::filesystem::path, AgentError> write_prompt_file(std::string_view label, std::string_view prompt);

// The command to start: an absolute command as it is, else the first regular executable
// file of that name on PATH's absolute entries or in the usual install folders, else
// the name unchanged.
std::string resolve_agent_command(std::string_view command);

// The resolved path of the first agent that is installed and starts with "--version"
// within 5 s; none when there is none. Remembered for the life of the process.
std::optional<std::string> detect_agent_cli();
// The same search, not remembered (tests).
std::optional<std::string> detect_agent_cli_uncached();

// The shared budget of one chunked summarization job.
struct AgentJob {
  std::uint32_t runs_started = 0;
  std::chrono::seconds budget{300};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string agent;
};

inline constexpr std::uint32_t agent_runs_per_job = 64;
inline constexpr std::size_t agent_output_budget = 32'000;

// The agent's output, untrimmed, or why there is none.
std::expected<std::string, AgentError> summarize_with_agent(AgentJob& job, std::string_view prompt,
                                                            std::span<const std::filesystem::path> screenshots);

// One short prompt (titles): the output trimmed, or why there is none.
std::expected<std::string, AgentError> run_agent_prompt(std::string_view prompt, std::string_view agent);

}  // namespace orvane::summarize
