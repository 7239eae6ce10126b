// The root command `pellum`, the tree in the order of `CliCommand`, and the parse
// entry that matches a command line and converts it.
#include "orvane/cli_tree/parse.hpp"

#include <algorithm>

#include "orvane/cli_tree/command_parts.hpp"
#include "orvane/cli_tree/declarations.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/cli_tree/help.hpp"
#include "orvane/cli_tree/matcher.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg root_args[] = {
    flag("verbose", "verbose", "Enable verbose output (debug logs to stderr)").with_short('v').with(Rule::Global),
};

constexpr Command root_command{
    .name = "pellum",
    .about = "CLI for Pellum \u2014 record, transcribe, and search conversation memory",
    .args = root_args,
    .subcommand_rule = Subcommands::Required,
};

const Command* declared_command(std::string_view name) {
  const std::span<const Command> groups[] = {
      recording_commands(),
      reprocess_commands(),
      query_commands(),
      dictation_commands(),
      hidden_commands(),
      status_commands(),
      library_commands(),
      agent_commands(),
      voice_commands(),
      maintenance_commands(),
      bridge_commands(),
  };
  for (std::span<const Command> group : groups)
    for (const Command& command : group)
      if (command.name == name) return &command;
  return nullptr;
}

template <class... A>
std::vector<Command> in_record_order(std::type_identity<std::variant<A...>>) {
  std::vector<Command> top;
  for (std::string_view name : {A::cli_name...}) {
    if (name == "schema") top.push_back(mcp_command());
    if (const Command* command = declared_command(name)) top.push_back(*command);
  }
  return top;
}

std::optional<ConvertError> fill_command(CliCommand& out, const Matches* chosen) {
  if (!chosen) return ConvertError::MissingSubcommand{};
  // Reached only with an argument before the mode's name (`pellum -v mcp`).
  if (chosen->command->mode) return ConvertError::StandsAlone{std::string(chosen->command->name)};
  for (auto part : {fill_command_part0, fill_command_part1, fill_command_part2, fill_command_part3})
    if (PartResult result = part(out, *chosen)) return *result;
  return ConvertError::UnknownSubcommand{std::string(chosen->command->name)};
}

// The values of the output arguments of the chosen command and those above it.
std::vector<NamedOutput> named_outputs(const Matches* level) {
  std::vector<NamedOutput> out;
  for (; level != nullptr && level->command != nullptr; level = level->sub.get())
    for (const Arg& arg : level->command->args) {
      if (!arg.has(Rule::Output) && !arg.has(Rule::OutputFolder)) continue;
      const auto* values = level->find(arg.id);
      if (values == nullptr) continue;
      const std::string option = arg.positional() ? std::string(arg.value_name) : "--" + std::string(arg.long_name);
      for (const std::string& value : *values) out.push_back({option, Path(value), arg.has(Rule::OutputFolder)});
    }
  return out;
}

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string ConvertError::text() const {
  return std::visit(
      overloaded{
          [](const MissingArgument& e) { return "the following required argument was not provided: " + e.id; },
          [](const MissingSubcommand&) { return std::string("a subcommand is required but one was not provided"); },
          [](const UnknownSubcommand& e) { return "the subcommand '" + e.name + "' wasn't recognized"; },
          [](const StandsAlone& e) { return "'" + e.name + "' takes no other arguments: run `pellum " + e.name + "` alone"; },
      },
      value);
}

Tree::Tree(std::vector<Command> top) : top_(std::move(top)), root_(root_command) { root_.subcommands = top_; }

Tree Tree::declared() { return Tree(in_record_order(std::type_identity<CliCommand>{})); }

Tree Tree::only(const std::function<bool(std::string_view)>& keep) const {
  std::vector<Command> kept;
  std::ranges::copy_if(top_, std::back_inserter(kept), [&](const Command& c) { return c.mode || keep(c.name); });
  Tree out(std::move(kept));
  out.places_ = places_;
  return out;
}

Tree Tree::naming(Places places) && {
  places_ = std::move(places);
  return std::move(*this);
}

std::expected<Cli, Exit> parse(std::span<const std::string> args, const Tree& tree) {
  auto matches = match(tree.root(), args, &tree.places());
  if (!matches) return std::unexpected(std::move(matches.error()));
  Cli cli;
  const auto* verbose = matches->find("verbose");
  cli.verbose = verbose && !verbose->empty() && verbose->front() == "true";
  if (auto failure = fill_command(cli.command, matches->sub.get())) {
    const CommandPath root{program_name(args.empty() ? std::string_view() : std::string_view(args.front())),
                           {&tree.root()}};
    return std::unexpected(usage_error(root, failure->text()));
  }
  cli.outputs = named_outputs(matches->sub.get());
  return cli;
}

std::expected<Cli, Exit> parse(std::span<const std::string> args) {
  static const Tree tree = Tree::declared();
  return parse(args, tree);
}

Exit usage_refusal(std::span<const std::string_view> chain, std::string_view message) {
  static const Tree tree = Tree::declared();
  CommandPath path{"pellum", {&tree.root()}};
  for (std::string_view name : chain) {
    const auto subs = path.command().subcommands;
    const auto found = std::ranges::find(subs, name, &Command::name);
    if (found == subs.end()) break;
    path = path.child(*found);
  }
  return usage_error(path, message);
}

}  // namespace orvane::cli_tree
