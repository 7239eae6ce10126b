// The command line of one Recall chat turn answered by the user's own claude or codex
// agent: a fresh single-shot run that can reach nothing beyond its message (no user or
// project configuration, tools, MCP servers, web, history or shell environment; for
// codex, read access only to the given roots). It only builds the command line.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "orvane/summarize/agent_runner.hpp"

namespace orvane::summarize {

enum class ChatIsolation { ClaudeBare = 0, ClaudeSafeMode = 1, Codex = 2 };

extern const std::string_view recall_instructions;

std::expected<AgentInvocation, AgentError> build_chat_invocation(std::string_view agent, std::string_view message,
                                                                 bool stream, ChatIsolation isolation,
                                                                 std::span<const std::filesystem::path> read_roots);

}  // namespace orvane::summarize
