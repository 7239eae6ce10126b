// `pellum agent-readiness`: the agent readiness record that start-up computed, for the
// programs that decide whether an agent may be given the meeting memory.
#pragma once

#include <optional>

#include "app/error.hpp"
#include "orvane/knowledge/agent_readiness.hpp"

namespace orvane::cli_app {

// The record as compact JSON, or "Agent readiness: ready (ReadyClean)", or the blocked
// line and the remediation. Never fails; a record start-up did not compute is blocked.
CliResult<> cmd_agent_readiness(bool json, const std::optional<knowledge::AgentTrustReadiness>& readiness);

}  // namespace orvane::cli_app
