// `pellum import-repair`: brings meetings an earlier import took from Granola up to the
// current import rules through the import library's repair, on a copy of the settings
// whose meetings folder `--dir` may replace, and prints its report as JSON. A dry run
// writes nothing; otherwise every changed note is backed up first.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::cli_app {

CliResult<> cmd_import_repair(const cli_tree::ImportRepair& options, const config::Config& config);

}  // namespace orvane::cli_app
