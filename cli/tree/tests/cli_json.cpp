#include "cli_json.hpp"

namespace orvane::cli_tree::testing {

nlohmann::ordered_json to_json(const Cli& cli, bool sparse) {
  nlohmann::ordered_json out;
  out["verbose"] = cli.verbose;
  out["command"] = value_json(cli.command, sparse);
  return out;
}

}  // namespace orvane::cli_tree::testing
