// The coach's control commands, `pellum coach status`, `pause`, `resume`, `stop` and
// `feedback`, and the agent trust gate in front of the ones that start a model. They
// run in their own short-lived process: they read the session's status file and write
// the control files the running session polls, and never touch a recording.
#pragma once

#include <optional>
#include <string>

#include "app/error.hpp"
#include "orvane/copilot/status.hpp"
#include "orvane/knowledge/agent_readiness.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::cli_app {

// `start`, `resume`, `setup`, and `eval` with a `--model` that is not blank: the
// subcommands that may hand meeting memory to a model.
bool copilot_gated(const cli_tree::CopilotCommand& command);

// Refuses a gated subcommand unless start-up found agent memory ready; every other
// subcommand passes.
CliResult<> copilot_trust_gate(const cli_tree::CopilotCommand& command,
                               const std::optional<knowledge::AgentTrustReadiness>& readiness);

// The block `coach status` prints; `listening` is the line about what the session follows.
std::string coach_status_text(const orvane::copilot::CopilotSessionStatus& status, const std::string& listening);
// The content-free status record: no goal, transcript or nudge text.
std::string coach_status_json(const orvane::copilot::CopilotSessionStatus& status);

CliResult<> cmd_copilot_status(const cli_tree::copilot::Status& options);
CliResult<> cmd_copilot_pause();
CliResult<> cmd_copilot_resume();
CliResult<> cmd_copilot_stop();
CliResult<> cmd_copilot_feedback(const cli_tree::copilot::Feedback& options);

}  // namespace orvane::cli_app
