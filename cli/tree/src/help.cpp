// Help is laid out as: about, the usage line, then the sections Commands, Arguments
// and Options, each only when it has entries. Entries are two columns; a section whose
// texts would wrap beside a wide first column, and every section of a long help, puts
// each text on its own indented lines instead.
#include "orvane/cli_tree/help.hpp"

#include <algorithm>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::size_t indent = 2;
constexpr std::size_t next_line_indent = 10;

constexpr Arg help_positional[] = {
    positional("command", 1, "COMMAND", Kind::Text, "Print help for the subcommand(s)").with(Rule::Repeatable),
};
constexpr Command help_subcommand{
    .name = "help",
    .about = "Print this message or the help of the given subcommand(s)",
    .args = help_positional,
};

constexpr Arg version_flag = flag("version", "version", "Print version").with_short('V');

Arg help_flag(const Command& command) {
  if (!has_long_help(command)) return flag("help", "help", "Print help").with_short('h');
  return flag("help", "help", "Print help (see more with '--help')")
      .with_short('h')
      .with_long_help("Print help (see a summary with '-h')");
}

std::size_t width_of(std::string_view s) { return base::text::count_chars(s); }

// Greedy word wrap; explicit line breaks are kept and a word longer than the width
// stands on its own line.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view paragraph = text.substr(start, end == std::string_view::npos ? end : end - start);
    std::string line;
    std::size_t line_width = 0;
    std::size_t at = 0;
    while (at <= paragraph.size()) {
      std::size_t space = paragraph.find(' ', at);
      if (space == std::string_view::npos) space = paragraph.size();
      const std::string_view word = paragraph.substr(at, space - at);
      const std::size_t w = width_of(word);
      if (!line.empty() && line_width + 1 + w > width) {
        lines.push_back(std::move(line));
        line.clear();
        line_width = 0;
      }
      if (!line.empty()) {
        line += ' ';
        ++line_width;
      }
      line += word;
      line_width += w;
      at = space + 1;
    }
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

struct Item {
  std::string label;
  std::string help;
};

std::string with_details(std::string_view help, const std::vector<std::string>& details) {
  std::string out(help);
  for (const std::string& detail : details) {
    if (!out.empty()) out += ' ';
    out += detail;
  }
  return out;
}

std::string option_label(const Arg& arg) {
  std::string label = arg.short_name ? fmt::format("-{}, ", arg.short_name) : std::string(4, ' ');
  label += fmt::format("--{}", arg.long_name);
  if (arg.takes_value()) label += fmt::format(" <{}>", arg.value_name);
  return label;
}

std::string positional_label(const Arg& arg) {
  const bool required = arg.has(Rule::Required);
  std::string label = required ? fmt::format("<{}>", arg.value_name) : fmt::format("[{}]", arg.value_name);
  if (arg.has(Rule::Repeatable) || arg.has(Rule::Remaining)) label += "...";
  return label;
}

Item arg_item(const Arg& arg, bool long_form, const Places& places) {
  std::vector<std::string> details;
  if (arg.takes_value() && arg.default_value) details.push_back(fmt::format("[default: {}]", *arg.default_value));
  if (!arg.possible.empty()) {
    std::vector<std::string> values(arg.possible.begin(), arg.possible.end());
    details.push_back(fmt::format("[possible values: {}]", join(values, ", ")));
  }
  const std::string_view help = long_form && !arg.long_help.empty() ? arg.long_help : arg.help;
  return {arg.positional() ? positional_label(arg) : option_label(arg), with_details(places.fill(help), details)};
}

void write_section(std::string& out, std::string_view heading, const std::vector<Item>& items, bool long_form) {
  if (items.empty()) return;
  std::size_t longest = 0;
  for (const Item& item : items) longest = std::max(longest, width_of(item.label));
  const std::size_t taken = longest + 2 * indent;
  const bool wide = static_cast<double>(taken) / static_cast<double>(help_width) > 0.40;
  const bool next_line = long_form || std::ranges::any_of(items, [&](const Item& item) {
                           return wide && width_of(item.help) > help_width - taken;
                         });
  out += fmt::format("\n{}:\n", heading);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (i && next_line && long_form) out += '\n';
    out += std::string(indent, ' ') + item.label;
    if (item.help.empty()) {
      out += '\n';
    } else if (next_line) {
      out += '\n';
      for (const std::string& line : wrap(item.help, help_width - next_line_indent))
        out += line.empty() ? "\n" : std::string(next_line_indent, ' ') + line + '\n';
    } else {
      out += std::string(longest - width_of(item.label) + indent, ' ');
      const auto lines = wrap(item.help, help_width - taken);
      for (std::size_t l = 0; l < lines.size(); ++l) {
        if (l) out += lines[l].empty() ? std::string() : std::string(taken, ' ');
        out += lines[l] + '\n';
      }
    }
  }
}

bool is_help_command(const Command& command) { return &command == &help_subcommand; }

std::vector<const Arg*> visible_positionals(const Command& command) {
  std::vector<const Arg*> out;
  for (const Arg& arg : command.args)
    if (arg.positional() && !arg.has(Rule::Hidden)) out.push_back(&arg);
  std::ranges::stable_sort(out, {}, [](const Arg* a) { return a->position; });
  return out;
}

}  // namespace

CommandPath CommandPath::parent_upto(std::size_t depth) const {
  return {program, std::vector<const Command*>(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(depth)),
          places};
}

std::string Places::fill(std::string_view text) const {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) return out.append(text.substr(at));
    out.append(text.substr(at, open - at));
    const std::string_view rest = text.substr(open);
    if (rest.starts_with("{data_dir}")) {
      out += data_dir;
      at = open + std::string_view("{data_dir}").size();
    } else if (rest.starts_with("{config_path}")) {
      out += config_path;
      at = open + std::string_view("{config_path}").size();
    } else {
      out += '{';
      at = open + 1;
    }
  }
}

CommandPath CommandPath::child(const Command& sub) const {
  CommandPath path = *this;
  path.chain.push_back(&sub);
  return path;
}

const Command& help_command() { return help_subcommand; }

std::vector<const Arg*> inherited_globals(const CommandPath& path) {
  std::vector<const Arg*> globals;
  if (is_help_command(path.command()) || path.command().mode) return globals;
  for (std::size_t i = 0; i + 1 < path.chain.size(); ++i)
    for (const Arg& arg : path.chain[i]->args)
      if (arg.has(Rule::Global)) globals.push_back(&arg);
  return globals;
}

bool has_long_help(const Command& command) {
  if (!command.long_about.empty()) return true;
  return std::ranges::any_of(command.args,
                             [](const Arg& arg) { return !arg.has(Rule::Hidden) && !arg.long_help.empty(); });
}

std::string arg_display(const Arg& arg) {
  if (arg.positional()) {
    std::string shown = fmt::format("<{}>", arg.value_name);
    if (arg.has(Rule::Repeatable) || arg.has(Rule::Remaining)) shown += "...";
    return shown;
  }
  if (arg.long_name.empty()) return fmt::format("-{}", arg.short_name);
  if (!arg.takes_value()) return fmt::format("--{}", arg.long_name);
  return fmt::format("--{} <{}>", arg.long_name, arg.value_name);
}

std::string usage_line(const CommandPath& path) {
  std::string line = "Usage: " + path.program;
  for (std::size_t i = 1; i < path.chain.size(); ++i) line += fmt::format(" {}", path.chain[i]->name);
  const Command& command = path.command();
  bool options = !inherited_globals(path).empty();
  for (const Arg& arg : command.args)
    if (!arg.positional() && !arg.has(Rule::Hidden) && !arg.has(Rule::Required)) options = true;
  if (options) line += " [OPTIONS]";
  for (const Arg& arg : command.args)
    if (!arg.positional() && !arg.has(Rule::Hidden) && arg.has(Rule::Required)) line += ' ' + arg_display(arg);
  for (const Arg* arg : visible_positionals(command)) line += ' ' + positional_label(*arg);
  if (command.subcommand_rule == Subcommands::Required) line += " <COMMAND>";
  if (command.subcommand_rule == Subcommands::Optional) line += " [COMMAND]";
  return line;
}

std::string help_text(const CommandPath& path, bool long_form) {
  const Command& command = path.command();
  static const Places ordinary;
  const Places& places = path.places ? *path.places : ordinary;
  long_form = long_form && has_long_help(command);
  const std::string_view about = long_form && !command.long_about.empty() ? command.long_about : command.about;
  std::string out;
  if (!about.empty()) out += join(wrap(places.fill(about), help_width), "\n") + "\n\n";
  out += usage_line(path) + "\n";

  std::vector<Item> commands;
  for (const Command& sub : command.subcommands) {
    if (sub.hidden) continue;
    std::string about_line = places.fill(sub.about);
    if (!sub.alias.empty()) about_line += fmt::format(" [aliases: {}]", sub.alias);
    commands.push_back({std::string(sub.name), about_line});
  }
  if (command.has_subcommands()) commands.push_back({std::string(help_subcommand.name), std::string(help_subcommand.about)});
  write_section(out, "Commands", commands, long_form);

  std::vector<Item> arguments;
  for (const Arg* arg : visible_positionals(command)) arguments.push_back(arg_item(*arg, long_form, places));
  write_section(out, "Arguments", arguments, long_form);

  std::vector<Item> options;
  for (const Arg& arg : command.args)
    if (!arg.positional() && !arg.has(Rule::Hidden)) options.push_back(arg_item(arg, long_form, places));
  for (const Arg* global : inherited_globals(path)) options.push_back(arg_item(*global, long_form, places));
  if (!is_help_command(command)) options.push_back(arg_item(help_flag(command), long_form, places));
  if (path.chain.size() == 1) options.push_back(arg_item(version_flag, long_form, places));
  write_section(out, "Options", options, long_form);
  return out;
}

Exit usage_error(const CommandPath& path, std::string_view message, std::span<const std::string> details,
                 std::span<const std::string> tips) {
  std::string text = fmt::format("error: {}\n", message);
  for (const std::string& detail : details) text += fmt::format("  {}\n", detail);
  if (!tips.empty()) {
    text += '\n';
    for (const std::string& tip : tips) text += fmt::format("  tip: {}\n", tip);
  }
  text += fmt::format("\n{}\n\nFor more information, try '--help'.\n", usage_line(path));
  return Exit{Stream::Err, usage_status, std::move(text)};
}

}  // namespace orvane::cli_tree
