// `pellum extend`: asks the running recording to reset its automatic stop timers.
#pragma once

#include "app/error.hpp"

namespace orvane::cli_app {

CliResult<> cmd_extend();

}  // namespace orvane::cli_app
