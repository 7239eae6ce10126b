#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_tree {

std::string program_name(std::string_view argv0) {
  while (!argv0.empty() && argv0.back() == '/') argv0.remove_suffix(1);
  if (const auto slash = argv0.rfind('/'); slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  if (argv0.empty() || argv0 == "." || argv0 == "..") return "pellum";
  return escape_controls(argv0);
}

}  // namespace orvane::cli_tree
