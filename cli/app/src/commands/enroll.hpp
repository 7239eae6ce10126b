// `pellum enroll`: the user's own voice profile, so later meetings label the user's lines
// with the user's name. Asks for the name once (and keeps it in the settings file),
// records a short sample or takes an audio file, checks that it holds exactly one
// voice and blends that voice into the user's profile in the voice store.
#pragma once

#include <string_view>

#include "app/error.hpp"
#include "app/output.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::cli_app {

// Where the failure of a sample with more than one voice sends the user for help.
extern const std::string_view enrollment_help_address;

CliResult<> cmd_enroll(const cli_tree::Enroll& options, const config::Config& config);
// The same with its own source of typed lines (the name, or Enter before recording).
CliResult<> run_enroll(const cli_tree::Enroll& options, const config::Config& config, const LineReader& read_line);

}  // namespace orvane::cli_app
