// The conversion of the top-level command, split in four translation units: one
// unit holding every record's conversion took too long to compile.
#pragma once

#include <optional>
#include <string>

#include "orvane/cli_tree/cli.hpp"
#include "orvane/cli_tree/convert_error.hpp"
#include "orvane/cli_tree/matcher.hpp"

namespace orvane::cli_tree {

using PartResult = std::optional<std::optional<ConvertError>>;

inline constexpr std::size_t command_count = std::variant_size_v<CliCommand>;
inline constexpr std::size_t part_size = (command_count + 3) / 4;

// Part n converts the alternatives n*part_size up to (n+1)*part_size; nothing when the
// chosen command lies outside them, else the conversion's failure or none.
PartResult fill_command_part0(CliCommand& out, const Matches& chosen);
PartResult fill_command_part1(CliCommand& out, const Matches& chosen);
PartResult fill_command_part2(CliCommand& out, const Matches& chosen);
PartResult fill_command_part3(CliCommand& out, const Matches& chosen);

}  // namespace orvane::cli_tree
