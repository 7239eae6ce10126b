// `pellum knowledge-status`: the knowledge base's state for trusted callers, taken
// fail-closed: any doubt about the folder or a lingering QMD derivative is one fixed
// error, never numbers.
#pragma once

#include "app/error.hpp"

namespace orvane::cli_app {

// "Knowledge base enabled (N profiles, M log entries).", "Knowledge base not
// configured or disabled.", or the snapshot as compact JSON.
CliResult<> cmd_knowledge_status(bool json);

}  // namespace orvane::cli_app
