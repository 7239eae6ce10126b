// `pellum agent-annotate`: an allowlisted agent's annotation appended to the event log
// as one "agent.annotation" event, the meeting's Markdown untouched. The appended event
// goes to standard output; a refusal is a JSON error object on standard error and exit
// status 2, so the calling agent can branch without reading prose.
#pragma once

#include "app/error.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::cli_app {

CliResult<> cmd_agent_annotate(const cli_tree::AgentAnnotate& options);

}  // namespace orvane::cli_app
