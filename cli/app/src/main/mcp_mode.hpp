// `pellum mcp`: the MCP server on standard input and output, chosen before any
// argument parsing. Standard output carries protocol lines only; the log goes to
// standard error and passes warnings and errors.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::cli_app {

// None unless the first argument is exactly "mcp" (and for `pellum mcp --help` or
// `-h`, which the command tree answers); otherwise the exit status of the finished
// server (0 at end of input, 1 after a failure reported on standard error).
std::optional<int> maybe_run_mcp(int argc, char** argv, std::string_view version);

}  // namespace orvane::cli_app
