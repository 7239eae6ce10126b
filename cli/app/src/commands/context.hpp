// `pellum context`: the desktop context recorded around captures, read back. Each
// sub-command finds a session (or a time window), checks the assistant policy and the
// binding to one meeting note, composes one JSON document, checks the binding again and
// prints: a short summary on standard error unless `--json`, the document on standard
// output always.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::cli_app {

CliResult<> cmd_context(const cli_tree::Context& options, const config::Config& config);

}  // namespace orvane::cli_app
