// The parsed command line's special members but its copies, instantiated once. The
// copies of the command variant live in cli_copy.cpp: each half of the variant's
// special members costs as much to compile as the rest of a unit.
#include "orvane/cli_tree/cli.hpp"

#include <utility>

namespace orvane::cli_tree {

Cli::Cli() = default;
Cli::Cli(bool verbose_flag, CliCommand parsed) : verbose(verbose_flag), command(std::move(parsed)) {}
Cli::Cli(Cli&&) noexcept = default;
Cli& Cli::operator=(Cli&&) noexcept = default;
Cli::~Cli() = default;

}  // namespace orvane::cli_tree
