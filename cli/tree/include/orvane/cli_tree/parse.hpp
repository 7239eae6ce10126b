// The one entry of the command tree: a command line in, a `Cli` or an Exit out. It
// never prints and never ends the process; the program does both with the Exit.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/cli_tree/cli.hpp"
#include "orvane/cli_tree/exit.hpp"
#include "orvane/cli_tree/help.hpp"
#include "orvane/cli_tree/model.hpp"

namespace orvane::cli_tree {

// The root command and its top-level commands, in the order of `CliCommand`.
class Tree {
 public:
  // Every declared command, and the `mcp` mode before `schema`.
  static Tree declared();
  // Only the top-level commands `keep` accepts: the program offers a command once it
  // can run it. Modes (`mcp`) always stay: the program enters them before parsing.
  Tree only(const std::function<bool(std::string_view)>& keep) const;
  // The same tree, whose help names `places`.
  Tree naming(Places places) &&;

  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const Command& root() const { return root_; }
  const Places& places() const { return places_; }

 private:
  explicit Tree(std::vector<Command> top);
  std::vector<Command> top_;
  Command root_;
  Places places_;
};

// `args` are the process arguments, the program path first; bytes, not necessarily UTF-8.
std::expected<Cli, Exit> parse(std::span<const std::string> args, const Tree& tree);
std::expected<Cli, Exit> parse(std::span<const std::string> args);

// A value the program can only read after parsing (a date, a duration) refused as the
// parser refuses one: "error: {message}", the usage of the command named by `chain`
// (names from the root down), the pointer to --help, status 2.
Exit usage_refusal(std::span<const std::string_view> chain, std::string_view message);

}  // namespace orvane::cli_tree
