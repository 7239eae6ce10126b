// `pellum dashboard`: serves the read-only view of the meetings folder to the user's
// browser on 127.0.0.1 and opens it there. Refused under the assistant policy's deny:
// the page lists every meeting an assistant session would otherwise be kept from.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "tree/voice.hpp"

namespace orvane::cli {

CliResult<> cmd_dashboard(const Dashboard& options, const config::Config& config);

}  // namespace orvane::cli
