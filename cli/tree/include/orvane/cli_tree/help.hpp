// Help, usage and error texts of the command tree. The layout is fixed at one width,
// not the terminal's, so the same command prints the same help everywhere.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/cli_tree/exit.hpp"
#include "orvane/cli_tree/model.hpp"

namespace orvane::cli_tree {

inline constexpr std::size_t help_width = 100;

// The places this run uses, as help shows them where a text says "{data_dir}" (the
// data directory) or "{config_path}" (the settings file), so help names the home the
// program works in. Without them help names the ordinary ones.
struct Places {
  std::string data_dir = "~/.orvane";
  std::string config_path = "~/.config/orvane/config.toml";

  // `text` with each placeholder filled in.
  std::string fill(std::string_view text) const;
};

// Where a command sits: the program name as shown, and the commands from the root down.
struct CommandPath {
  std::string program;
  std::vector<const Command*> chain;
  const Places* places = nullptr;  // none: the ordinary places

  const Command& command() const { return *chain.back(); }
  const Command& root() const { return *chain.front(); }
  CommandPath parent_upto(std::size_t depth) const;  // the first `depth` commands
  CommandPath child(const Command& sub) const;
};

// The `help` sub-command every command with sub-commands gets.
const Command& help_command();

// The global arguments a command accepts besides its own (the root's `--verbose`).
std::vector<const Arg*> inherited_globals(const CommandPath& path);

// True when a command has a long about or an argument with long help, so that
// `--help` shows more than `-h`.
bool has_long_help(const Command& command);

// An argument as usage shows it: "--port <PORT>", "--json", "<PATH>", "<ALIASES>...".
std::string arg_display(const Arg& arg);

std::string usage_line(const CommandPath& path);
std::string help_text(const CommandPath& path, bool long_form);

// "error: <message>", detail lines, tips, usage and the pointer to --help.
Exit usage_error(const CommandPath& path, std::string_view message, std::span<const std::string> details = {},
                 std::span<const std::string> tips = {});

}  // namespace orvane::cli_tree
