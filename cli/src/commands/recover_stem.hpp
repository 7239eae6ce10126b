// `pellum recover-stem`: an RF64/BW64 (or oversized RIFF) stem recovered into standard
// WAV parts in a new folder, and the recovery report printed.
#pragma once

#include "app/error.hpp"
#include "tree/recording.hpp"

namespace orvane::cli {

// The receipt as pretty JSON on standard output; the recovery's sentence as the error.
CliResult<> cmd_recover_stem(const RecoverStem& command);

}  // namespace orvane::cli
