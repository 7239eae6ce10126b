// `pellum live`: a live transcript of the microphone in the terminal until Ctrl-C or
// `pellum stop`. The session, its files and the capture relay are core's; this decides
// the order, owns the relay for the session's length and prints the outcome.
#pragma once

#include "app/error.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// The session itself, with the configuration as this run has it.
CliResult<> cmd_live(const config::Config& config);

// The dispatch of `live`: `--language` and `--device` replace the settings' language
// and recording device for this run only, then the session.
CliResult<> run_live(const cli_tree::Live& options, config::Config& config);

}  // namespace orvane::cli_app
