// `pellum delete`: one meeting note (and, when asked, its audio) leaves the library,
// moved into `archive` by default or, with `--force`, staged in a hidden folder of the
// meetings folder and destroyed there; then the knowledge derived from it is
// reconciled. A slug must name exactly one note; an interrupted deletion's staging
// folder is named, never removed unasked.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::cli_app {

CliResult<> cmd_delete(const cli_tree::Delete& command, const config::Config& config);

}  // namespace orvane::cli_app
