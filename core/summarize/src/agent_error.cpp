// The texts of the agent runs' errors.
#include "orvane/summarize/agent_error.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::summarize {

std::string AgentError::text() const {
  if (std::holds_alternative<LeanWithScreens>(value))
    return "claude lean mode cannot be combined with screen context (lean disables all tools, including the Read "
           "tool screenshots require)";
  if (const auto* e = std::get_if<PromptFile>(&value)) return e->reason;
  if (const auto* e = std::get_if<NotClaude>(&value))
    return fmt::format("Native Recall cannot use the Claude isolation contract with {}", e->agent);
  if (const auto* e = std::get_if<NotCodex>(&value))
    return fmt::format("Native Recall cannot use the Codex isolation contract with {}", e->agent);
  if (std::holds_alternative<NoReadRoot>(value)) return "Codex Recall requires a verified executable read root";
  if (std::holds_alternative<ReadRootNotUtf8>(value)) return "Codex executable path is not UTF-8";
  if (std::holds_alternative<CallBudgetExhausted>(value))
    return "agent call budget exhausted; no partial summary published";
  if (std::holds_alternative<JobTimedOut>(value)) return "agent summary job timed out; no partial summary published";
  if (const auto* e = std::get_if<NotStarted>(&value))
    return fmt::format(
        "Agent '{}' not found or failed to start: {}. Install it or change [summarization] agent_command in "
        "config.toml",
        e->agent, e->error.text());
  if (std::holds_alternative<OutputOverBudget>(value))
    return "agent response exceeds reduction budget; no output was truncated";
  if (std::holds_alternative<InputRefused>(value))
    return "agent did not accept the full input; no partial summary published";
  if (const auto* e = std::get_if<Child>(&value)) return e->error.text();
  if (const auto* e = std::get_if<TimedOut>(&value))
    return fmt::format("Agent '{}' timed out after {}s", e->agent, e->seconds);
  if (const auto* e = std::get_if<Exited>(&value)) {
    if (!e->stderr_text) return fmt::format("Agent '{}' exited with error", e->agent);
    return fmt::format("Agent '{}' exited with error: {}", e->agent, *e->stderr_text);
  }
  return fmt::format("Agent '{}' returned empty output", std::get<EmptyOutput>(value).agent);
}

}  // namespace orvane::summarize
