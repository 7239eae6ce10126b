// The parsed command line's copies, instantiated once (see cli.cpp).
#include "tree/cli.hpp"

namespace orvane::cli {

Cli::Cli(const Cli&) = default;
Cli& Cli::operator=(const Cli&) = default;

}  // namespace orvane::cli
