// `pellum recover-stem`: an RF64/BW64 (or oversized RIFF) stem recovered into standard
// WAV parts in a new folder, and the recovery report printed.
#pragma once

#include "app/error.hpp"
#include "orvane/cli_tree/recording.hpp"

namespace orvane::cli_app {

// The receipt as pretty JSON on standard output; the recovery's sentence as the error.
CliResult<> cmd_recover_stem(const cli_tree::RecoverStem& command);

}  // namespace orvane::cli_app
