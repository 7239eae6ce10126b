// `pellum live`: a live transcript of the microphone in the terminal until Ctrl-C or
// `pellum stop`. The session, its files and the capture relay are core's; this decides
// the order, owns the relay for the session's length and prints the outcome.
#pragma once

#include "app/error.hpp"
#include "orvane/capture/live_session.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// The processing of a kept live recording into a meeting note on the one-shot road,
// as `pellum process` runs it (`config` outlives the step).
capture::live_session::ProcessStep live_process_step(const config::Config& config);

// The session itself, with the configuration as this run has it.
CliResult<> cmd_live(const config::Config& config);

// The dispatch of `live`: `--language` and `--device` replace the settings' language
// and recording device for this run only, then the session.
CliResult<> run_live(const cli_tree::Live& options, config::Config& config);

}  // namespace orvane::cli_app
