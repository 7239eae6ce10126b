// Matching a command line against the tree: the words become, per command on the
// chosen path, the raw values of its arguments (defaults filled in), or an Exit with
// the help, version or usage error the line asked for. Values are checked against
// their kinds here, so the conversion into records only copies.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/cli_tree/exit.hpp"
#include "orvane/cli_tree/help.hpp"
#include "orvane/cli_tree/model.hpp"

namespace orvane::cli_tree {

struct Matches {
  const Command* command = nullptr;
  // Raw values by argument id, in command-line order; flags hold "true" or "false".
  std::map<std::string_view, std::vector<std::string>, std::less<>> values;
  std::unique_ptr<Matches> sub;  // the chosen sub-command

  const std::vector<std::string>* find(std::string_view id) const {
    const auto it = values.find(id);
    return it == values.end() ? nullptr : &it->second;
  }
};

// `args` are the process arguments, the program path first; help names `places`
// (none: the ordinary places).
std::expected<Matches, Exit> match(const Command& root, std::span<const std::string> args,
                                   const Places* places = nullptr);

// The version texts: "pellum <version>" for -V, with the long version for --version.
std::string short_version();
std::string long_version();
// The bare version number ("0.30.6"), the one both texts show.
std::string_view version_number();

}  // namespace orvane::cli_tree
