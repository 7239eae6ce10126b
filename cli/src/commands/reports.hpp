// `pellum actions`, `pellum research` and the intent records of `pellum search
// --intents-only`: the report a person reads goes to standard error, with every value
// from a note shown with its control characters escaped, and the JSON a script reads
// goes to standard output as the notes hold it.
#pragma once

#include <string_view>

#include "app/error.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/reports.hpp"

namespace orvane {
struct Config;
}

namespace orvane::cli {

struct Actions;
struct Research;
struct Search;

CliResult<> cmd_actions(const Actions& command, const Config& config);
CliResult<> cmd_research(const Research& command, const Config& config);

// The intent search of `search --intents-only`, once the override rule has run and the
// filters are built: at most `limit` records, as a report and an indented array, or
// (`json_lines`) one compact object per line and nothing else.
CliResult<> cmd_search_intents(std::string_view query, const search::SearchFilters& filters, std::size_t limit,
                               bool json_lines, const Config& config);

// The user's speaker confirmations, laid over a note's speaker map when they were made
// for exactly that note's bytes.
search::SpeakerOverlay confirmed_speakers();

}  // namespace orvane::cli
