// `pellum search` and `pellum list`: meetings found by their words (or, with
// --intents-only, by their action items, decisions, questions and commitments), or the
// newest meetings when the query is blank. A report on standard error for a person,
// JSON on standard output for scripts (not to a terminal, unless --format json asks).
// A meetings folder never made answers as an empty library.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "tree/library.hpp"
#include "tree/queries.hpp"

namespace orvane::cli {

CliResult<> cmd_search(const Search& search, const config::Config& config);

// `list` is a search with a blank query and only the listing's own options.
CliResult<> cmd_list(const List& list, const config::Config& config);

}  // namespace orvane::cli
