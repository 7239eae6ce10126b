// The parsed command line's copies, instantiated once (see cli.cpp).
#include "orvane/cli_tree/cli.hpp"

namespace orvane::cli_tree {

Cli::Cli(const Cli&) = default;
Cli& Cli::operator=(const Cli&) = default;

}  // namespace orvane::cli_tree
