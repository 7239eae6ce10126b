// `pellum policy-audit`: the hidden bridge through which another process of the system
// appends one restricted-override audit line through the command line's own writer.
#pragma once

#include "app/error.hpp"

namespace orvane::cli_app {

// Reads one record from standard input (at most 16,384 bytes) and appends it to the
// audit journal; prints nothing on success.
CliResult<> cmd_policy_audit();

}  // namespace orvane::cli_app
