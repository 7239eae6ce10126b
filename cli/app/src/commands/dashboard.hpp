// `pellum dashboard`: serves the read-only view of the meetings folder to the user's
// browser on 127.0.0.1 and opens it there. Refused under the assistant policy's deny:
// the page lists every meeting an assistant session would otherwise be kept from.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::cli_app {

CliResult<> cmd_dashboard(const cli_tree::Dashboard& options, const config::Config& config);

}  // namespace orvane::cli_app
