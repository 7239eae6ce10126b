// `pellum actions` and `pellum research`: the report a person reads goes to standard
// error, with every value from a note shown with its control characters escaped, and
// the JSON a script reads goes to standard output as the notes hold it, unless standard
// output is a terminal. A meetings folder never made answers as an empty library.
#pragma once

#include "app/error.hpp"
#include "orvane/search/reports.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct Actions;
struct Research;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

CliResult<> cmd_actions(const cli_tree::Actions& command, const config::Config& config);
CliResult<> cmd_research(const cli_tree::Research& command, const config::Config& config);

// The user's speaker confirmations, laid over a note's speaker map when they were made
// for exactly that note's bytes.
search::SpeakerOverlay confirmed_speakers();

}  // namespace orvane::cli_app
