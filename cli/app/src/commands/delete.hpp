// `pellum delete`: one meeting note (and, when asked, its audio) leaves the library,
// moved into `archive` by default or, with `--force`, destroyed by the note library's
// journaled deletion; then the knowledge derived from it is reconciled. A slug must
// name exactly one note. A deletion or archive a killed run left is settled first: the
// one the argument names (its path, or the slug of its very name) in this command's
// words, then every other the library holds.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::cli_app {

CliResult<> cmd_delete(const cli_tree::Delete& command, const config::Config& config);

// Before a command reads the library: every deletion a killed run left is finished past
// its commit point or undone before it, and every archive is put back in the library or
// finished in the archive (the knowledge stores told as a fresh one tells them). Work
// another process is doing is left alone; what cannot be settled is a warning.
void settle_interrupted_mutations(const config::Config& config);

}  // namespace orvane::cli_app
