// `pellum coach start`: one Coach session (copilot_coach::run_session) in the
// foreground, its lines on standard error and its nudges on standard output, styled
// for a terminal or as JSON lines.
#pragma once

#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// The label a terminal shows before a nudge of `kind`.
std::string_view nudge_label(orvane::copilot::NudgeKind kind);

// The three styled lines (and the blank line before them) of a nudge on a terminal,
// or the plain one-line form when standard output is not one. Text from the model or
// the relay has its control characters escaped, so it cannot steer the terminal.
std::string tui_nudge_text(const orvane::copilot::Nudge& nudge, bool terminal);

CliResult<> cmd_copilot_start(const cli_tree::copilot::Start& options, config::Config& config);

}  // namespace orvane::cli_app
