// From a parsed command line to the one handler of its command. The program offers
// only the commands listed here; the tree is narrowed to them before parsing.
#pragma once

#include <optional>
#include <string_view>

#include "app/contained.hpp"
#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/agent_readiness.hpp"
#include "orvane/cli_tree/cli.hpp"

namespace orvane::cli_app {

// Whether this build has a handler for the top-level command.
bool offered(std::string_view command);

// The command's name as the tree spells it ("setup", "meetings-root", ...).
std::string_view command_name(const cli_tree::Cli& cli);

// `handoff` is what start-up took over for a contained `process` run; `readiness` is
// its agent readiness outcome, computed only for the commands that need it.
CliResult<> dispatch(const cli_tree::Cli& cli, config::Config& config, const Handoff& handoff = {},
                     const std::optional<knowledge::AgentTrustReadiness>& readiness = std::nullopt);

}  // namespace orvane::cli_app
