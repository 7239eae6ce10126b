// The parsed command line's special members, instantiated once.
#include "tree/cli.hpp"

#include <utility>

namespace orvane::cli {

Cli::Cli() = default;
Cli::Cli(bool verbose_flag, CliCommand parsed) : verbose(verbose_flag), command(std::move(parsed)) {}
Cli::Cli(const Cli&) = default;
Cli::Cli(Cli&&) noexcept = default;
Cli& Cli::operator=(const Cli&) = default;
Cli& Cli::operator=(Cli&&) noexcept = default;
Cli::~Cli() = default;

}  // namespace orvane::cli
