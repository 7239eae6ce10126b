// The program's own list of its commands, read from its help: every command
// `pellum --help` lists and, for a group, every sub-command its help lists (a group
// whose sub-command is optional is a command too), each with the arguments its help
// shows. A table test over this list covers a command added later without naming it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "program.hpp"

namespace orvane::cli_app::testing {

struct HelpArgument {
  std::string token;  // "-m, --meeting <MEETING>", "<SLUG>", "[PATH]"
  std::string text;   // its description, continuation lines joined by spaces
  // "--meeting" for an option, the value ("<MEETING>") for a positional argument.
  std::string name() const {
    const auto dashes = token.find("--");
    if (dashes == std::string::npos) return token;
    return token.substr(dashes, token.find(' ', dashes) - dashes);
  }
  bool takes_value() const { return token.find('<') != std::string::npos || token.find('[') != std::string::npos; }
};

struct HelpCommand {
  std::vector<std::string> chain;  // {"automations", "test"}
  std::vector<HelpArgument> arguments;
  std::string words() const {
    std::string joined;
    for (const auto& word : chain) joined += (joined.empty() ? "" : " ") + word;
    return joined;
  }
};

namespace help_detail {

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

inline std::size_t indent(const std::string& line) { return line.find_first_not_of(' '); }

// The entries of one section ("Commands:", "Arguments:", "Options:"): an entry starts
// at the section's own indentation; deeper lines continue its description.
inline std::vector<HelpArgument> section(const std::string& help, std::string_view title) {
  std::vector<HelpArgument> entries;
  bool inside = false;
  for (const std::string& line : lines_of(help)) {
    if (!line.empty() && line[0] != ' ') {
      inside = line == title;
      continue;
    }
    if (!inside || line.find_first_not_of(' ') == std::string::npos) continue;
    const std::size_t at = indent(line);
    if (at <= 6) {
      const std::string rest = line.substr(at);
      const auto gap = rest.find("  ");
      HelpArgument entry{rest.substr(0, gap), {}};
      if (gap != std::string::npos) entry.text = rest.substr(rest.find_first_not_of(' ', gap));
      entries.push_back(std::move(entry));
    } else if (!entries.empty()) {
      entries.back().text += " " + line.substr(at);
    }
  }
  return entries;
}

inline void walk(const Home& home, std::vector<std::string> chain, std::vector<HelpCommand>& out) {
  std::vector<std::string> args = chain;
  args.push_back("--help");
  const std::string help = home.run(args).out;
  const auto subcommands = section(help, "Commands:");
  const bool optional = help.find("[COMMAND]") != std::string::npos;
  if (subcommands.empty() || optional) {
    HelpCommand command{chain, section(help, "Arguments:")};
    for (auto& option : section(help, "Options:")) command.arguments.push_back(std::move(option));
    if (!chain.empty()) out.push_back(std::move(command));
  }
  for (const auto& sub : subcommands) {
    if (sub.token == "help") continue;
    std::vector<std::string> next = chain;
    next.push_back(sub.token);
    walk(home, std::move(next), out);
  }
}

}  // namespace help_detail

inline std::vector<HelpCommand> listed_commands(const Home& home) {
  std::vector<HelpCommand> out;
  help_detail::walk(home, {}, out);
  return out;
}

}  // namespace orvane::cli_app::testing
