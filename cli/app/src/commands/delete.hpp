// `pellum delete`: one meeting note (and, when asked, its audio) leaves the library,
// moved into `archive` by default or, with `--force`, destroyed by the note library's
// journaled deletion; then the knowledge derived from it is reconciled. A slug must
// name exactly one note; a deletion interrupted past its commit point is finished by
// the same command given the note's path.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::cli_app {

CliResult<> cmd_delete(const cli_tree::Delete& command, const config::Config& config);

}  // namespace orvane::cli_app
