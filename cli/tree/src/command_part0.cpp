#include "orvane/cli_tree/command_parts.hpp"
#include "orvane/cli_tree/convert.hpp"

namespace orvane::cli_tree {

PartResult fill_command_part0(CliCommand& out, const Matches& chosen) {
  constexpr std::size_t begin = std::min(command_count, 0 * part_size);
  constexpr std::size_t end = std::min(command_count, (0 + 1) * part_size);
  return fill_range<begin, end>(out, chosen);
}

}  // namespace orvane::cli_tree
