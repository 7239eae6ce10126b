// `pellum search` and `pellum list`: meetings found by their words (or, with
// --intents-only, by their action items, decisions, questions and commitments), or the
// newest meetings when the query is blank. A report on standard error for a person,
// JSON on standard output for scripts (not to a terminal, unless --format json asks).
// A meetings folder never made answers as an empty library.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/library.hpp"
#include "orvane/cli_tree/queries.hpp"

namespace orvane::cli_app {

CliResult<> cmd_search(const cli_tree::Search& search, const config::Config& config);

// `list` is a search with a blank query and only the listing's own options.
CliResult<> cmd_list(const cli_tree::List& list, const config::Config& config);

}  // namespace orvane::cli_app
