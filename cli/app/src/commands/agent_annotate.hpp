// `pellum agent-annotate`: an allowlisted agent's annotation appended to the event log
// as one "agent.annotation" event, the meeting's Markdown untouched. The appended event
// goes to standard output; a refusal is a JSON error object on standard error and exit
// status 2, so the calling agent can branch without reading prose. A target meeting path
// names a note as every meeting argument does (slug, file name or path in the meetings
// folder) and is logged as the note's canonical path.
#pragma once

#include "app/error.hpp"
#include "orvane/cli_tree/agents.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_app {

CliResult<> cmd_agent_annotate(const cli_tree::AgentAnnotate& options, const config::Config& config);

}  // namespace orvane::cli_app
