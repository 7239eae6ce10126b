// Self-checks of the declared tree: the tables, the records and their defaults agree,
// and every rule names an argument that exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "orvane/cli_tree/help.hpp"
#include "orvane/cli_tree/parse.hpp"
#include "orvane/cli_tree/values.hpp"

namespace orvane::cli_tree {
namespace {

using cli_tree::Arg;
using cli_tree::Command;
using cli_tree::Kind;
using cli_tree::Rule;

void walk(const Command& command, const std::string& path, const auto& visit) {
  visit(command, path);
  for (const Command& sub : command.subcommands) walk(sub, path + " " + std::string(sub.name), visit);
}

const cli_tree::Tree& declared() {
  static const cli_tree::Tree tree = cli_tree::Tree::declared();
  return tree;
}

TEST(Checks, SeventyTopLevelCommandsInDeclarationOrder) {
  std::vector<std::string_view> names;
  std::vector<std::string_view> modes;
  for (const Command& command : declared().root().subcommands)
    (command.mode ? modes : names).push_back(command.name);
  // The one mode is listed among them, just before `schema`.
  EXPECT_EQ(modes, std::vector<std::string_view>{"mcp"});
  const auto& top = declared().root().subcommands;
  const auto mcp = std::ranges::find(top, std::string_view("mcp"), &Command::name);
  ASSERT_NE(mcp, top.end());
  EXPECT_EQ(std::next(mcp)->name, "schema");
  const std::vector<std::string_view> expected{
      "recover-stem", "record", "mic-toggle", "note", "stop", "sensitive", "extend", "process-queue", "policy-audit",
      "parakeet-helper", "parakeet-benchmark", "preflight-record", "knowledge-status", "agent-readiness",
      "meetings-root", "autoresearch", "apple-speech", "capabilities", "status", "jobs", "paths", "storage",
      "cleanup", "search", "actions", "consistency", "person", "people", "automations", "vocabulary", "commitments",
      "research", "list", "export", "ingest", "clean", "redo-speaker-mapping", "resummarize", "process", "transcribe",
      "template", "watch", "setup", "qmd", "automate", "dictate", "devices", "sources", "service", "logs", "health",
      "demo", "schema", "get", "events", "copilot", "agent-annotate", "insights", "context", "import",
      "import-repair", "vault", "voice", "enroll", "voices", "live", "transcript", "dashboard", "delete", "confirm"};
  EXPECT_EQ(expected.size(), 70u);
  EXPECT_EQ(names, expected);
  std::vector<std::string_view> hidden;
  for (const Command& command : declared().root().subcommands)
    if (command.hidden) hidden.push_back(command.name);
  EXPECT_EQ(hidden, (std::vector<std::string_view>{"process-queue", "policy-audit", "parakeet-helper",
                                                   "parakeet-benchmark", "preflight-record", "knowledge-status",
                                                   "agent-readiness", "meetings-root", "autoresearch"}));
}

TEST(Checks, ShortLettersAreUniquePerCommand) {
  walk(declared().root(), "pellum", [](const Command& command, const std::string& path) {
    std::set<char> letters{'h', 'v'};
    if (&command == &declared().root()) letters = {'h', 'V'};
    for (const Arg& arg : command.args)
      if (arg.short_name) {
        EXPECT_TRUE(letters.insert(arg.short_name).second) << path << " -" << arg.short_name;
      }
    std::set<std::string_view> longs{"help"};
    for (const Arg& arg : command.args)
      if (!arg.positional()) {
        EXPECT_TRUE(longs.insert(arg.long_name).second) << path << " --" << arg.long_name;
      }
  });
}

TEST(Checks, DefaultsAndPossibleValuesFitTheirKinds) {
  walk(declared().root(), "pellum", [](const Command& command, const std::string& path) {
    for (const Arg& arg : command.args) {
      SCOPED_TRACE(path + " " + std::string(arg.id));
      EXPECT_EQ(arg.possible.empty(), arg.kind != Kind::OneOf && arg.kind != Kind::Bool);
      EXPECT_EQ(arg.value_name.empty(), arg.kind == Kind::Flag);
      if (arg.default_value) {
        EXPECT_FALSE(cli_tree::check_value(arg, *arg.default_value).has_value());
        EXPECT_FALSE(arg.has(Rule::Required));
      }
      EXPECT_EQ(arg.positional(), arg.long_name.empty());
      EXPECT_FALSE(arg.has(Rule::Global) && &command != &declared().root());
    }
  });
}

TEST(Checks, RulesNameExistingArguments) {
  walk(declared().root(), "pellum", [](const Command& command, const std::string& path) {
    for (const Arg& arg : command.args)
      for (cli_tree::Names ids : {arg.conflicts, arg.needs})
        for (std::string_view id : ids) {
          EXPECT_NE(id, arg.id) << path;
          EXPECT_NE(std::ranges::find(command.args, id, &Arg::id), command.args.end()) << path << " " << id;
        }
    // Positions run 1, 2, ... and only the last positional may take several values.
    int expected = 1;
    for (const Arg& arg : command.args)
      if (arg.positional()) {
        EXPECT_EQ(arg.position, expected++) << path;
      }
  });
}

TEST(Checks, ExposedTreeLeavesOutCommandsWithoutHandlers) {
  const cli_tree::Tree only_record = declared().only([](std::string_view name) { return name == "record"; });
  const std::vector<std::string> help{"pellum", "--help"};
  const auto shown = cli_tree::parse(help, only_record);
  ASSERT_FALSE(shown.has_value());
  EXPECT_NE(shown.error().text.find("\n  record "), std::string::npos);
  EXPECT_EQ(shown.error().text.find("\n  stop "), std::string::npos);
  // A mode has no handler to wait for: the program enters it before parsing.
  EXPECT_NE(shown.error().text.find("\n  mcp "), std::string::npos);
  const std::vector<std::string> after_global{"pellum", "-v", "mcp"};
  const auto alone = cli_tree::parse(after_global, only_record);
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().status, 2);
  EXPECT_TRUE(alone.error().text.starts_with("error: 'mcp' takes no other arguments: run `pellum mcp` alone\n"))
      << alone.error().text;
  const std::vector<std::string> stop{"pellum", "stop"};
  const auto refused = cli_tree::parse(stop, only_record);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text.starts_with("error: unrecognized subcommand 'stop'\n"));
  const std::vector<std::string> record{"pellum", "record"};
  EXPECT_TRUE(cli_tree::parse(record, only_record).has_value());
}

}  // namespace
}  // namespace orvane::cli_tree
