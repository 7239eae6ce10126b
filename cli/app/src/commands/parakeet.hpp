// The Parakeet compatibility entries: `setup --parakeet` and the hidden helper and
// benchmark commands. This build cannot hand the Parakeet process sealed private audio,
// so each explains why and fails; transcription stays with Whisper.
#pragma once

#include <string_view>

#include "app/error.hpp"

namespace orvane::cli_app {

CliResult<> setup_parakeet(std::string_view model);
CliResult<> report_parakeet_unavailable();

}  // namespace orvane::cli_app
