// `pellum resummarize`: the AI pass run again on an existing meeting or memo note. A
// preview by default (the model is invoked, nothing is written); with `--apply` the core
// rewrites the note under its mutation lock, keeps a timestamped backup and the user's
// edited sections, and the derived views are refreshed. The note is read as a policy
// snapshot first, and checked against the file again just before its transcript leaves
// for the model; a restricted meeting is never sent.
#pragma once

#include <string_view>

#include "app/error.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct Resummarize;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

CliResult<> cmd_resummarize(const cli_tree::Resummarize& command, const config::Config& config);

// With `json`, the failure record {applied, stage, error} in the envelope on standard
// output; nothing otherwise. A record that cannot be printed is the error returned.
CliResult<> report_resummarize_failure(bool json, std::string_view stage, const CliError& error);

}  // namespace orvane::cli_app
