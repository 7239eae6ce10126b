// Self-checks of the declared tree: the tables, the records and their defaults agree,
// and every rule names an argument that exists.
#include <gtest/gtest.h>

#include <set>

#include "cli_json.hpp"
#include "tree/help.hpp"
#include "tree/values.hpp"

namespace orvane::cli {
namespace {

using tree::Arg;
using tree::Command;
using tree::Kind;
using tree::Rule;

template <class T>
bool plain_type_fits(Kind kind) {
  switch (kind) {
    case Kind::Flag:
    case Kind::Bool:
      return std::is_same_v<T, bool>;
    case Kind::Text:
    case Kind::OneOf:
      return std::is_same_v<T, std::string>;
    case Kind::Path:
      return std::is_same_v<T, Path>;
    case Kind::U64:
    case Kind::Usize:
      return std::is_same_v<T, std::uint64_t>;
    case Kind::I64:
      return std::is_same_v<T, std::int64_t>;
    case Kind::I32:
      return std::is_same_v<T, std::int32_t>;
    case Kind::U16:
      return std::is_same_v<T, std::uint16_t>;
    case Kind::F32:
      return std::is_same_v<T, float>;
  }
  return false;
}

// The field type an argument must land in (flag, required or defaulted: plain; list:
// vector; anything else: optional).
template <class T>
bool field_fits(const Arg& arg) {
  if (arg.kind == Kind::Flag) return std::is_same_v<T, bool>;
  if (arg.has(Rule::Repeatable) || arg.has(Rule::Remaining)) {
    if constexpr (tree::is_vector<T>::value) return plain_type_fits<typename T::value_type>(arg.kind);
    return false;
  }
  if (arg.has(Rule::Required) || arg.default_value) return plain_type_fits<T>(arg.kind);
  if constexpr (tree::is_optional<T>::value) return plain_type_fits<typename T::value_type>(arg.kind);
  return false;
}

template <class Group>
void check_group(const Command& parent, const std::string& path);

template <class Record>
void check_record(const Command& command, const std::string& path) {
  SCOPED_TRACE(path);
  EXPECT_EQ(command.name, Record::cli_name);
  std::vector<std::string_view> field_ids;
  bool has_group = false;
  const Record defaults{};
  auto check = [&](const auto& f) {
    using T = std::remove_cvref_t<decltype(defaults.*f.member)>;
    if constexpr (tree::is_variant<T>::value || tree::is_optional_group<T>::value) {
      has_group = true;
      EXPECT_EQ(f.id, subcommand_field);
      EXPECT_EQ(command.subcommand_rule,
                tree::is_optional_group<T>::value ? tree::Subcommands::Optional : tree::Subcommands::Required);
      if constexpr (tree::is_variant<T>::value)
        check_group<T>(command, path);
      else
        check_group<typename T::value_type>(command, path);
    } else {
      field_ids.push_back(f.id);
      const auto arg = std::ranges::find(command.args, f.id, &Arg::id);
      if (arg == command.args.end()) {
        ADD_FAILURE() << "no argument for field " << f.id;
        return;
      }
      EXPECT_TRUE(field_fits<T>(*arg)) << f.id;
      // The record's default is the declared one, read in its kind.
      if constexpr (!tree::is_optional<T>::value && !tree::is_vector<T>::value) {
        const std::string declared(arg->default_value.value_or(arg->kind == Kind::Flag ? "false" : ""));
        if (arg->default_value || arg->kind == Kind::Flag) {
          EXPECT_EQ(testing::value_json(defaults.*f.member), testing::value_json(tree::read_value<T>(declared))) << f.id;
        }
      }
    }
  };
  std::apply([&](const auto&... f) { (check(f), ...); }, Record::fields());
  std::vector<std::string_view> arg_ids;
  for (const Arg& arg : command.args) arg_ids.push_back(arg.id);
  EXPECT_EQ(field_ids, arg_ids);
  EXPECT_EQ(has_group, command.has_subcommands());
}

template <class Group>
void check_group(const Command& parent, const std::string& path) {
  std::vector<std::string_view> names;
  [&]<class... A>(std::type_identity<std::variant<A...>>) { (names.push_back(A::cli_name), ...); }(
      std::type_identity<Group>{});
  std::vector<std::string_view> declared;
  for (const Command& sub : parent.subcommands) declared.push_back(sub.name);
  ASSERT_EQ(names, declared) << path;
  std::size_t i = 0;
  [&]<class... A>(std::type_identity<std::variant<A...>>) {
    ((check_record<A>(parent.subcommands[i], path + " " + std::string(parent.subcommands[i].name)), ++i), ...);
  }(std::type_identity<Group>{});
}

void walk(const Command& command, const std::string& path, const auto& visit) {
  visit(command, path);
  for (const Command& sub : command.subcommands) walk(sub, path + " " + std::string(sub.name), visit);
}

const tree::Tree& declared() {
  static const tree::Tree tree = tree::Tree::declared();
  return tree;
}

TEST(Checks, SeventyTopLevelCommandsInDeclarationOrder) {
  std::vector<std::string_view> names;
  for (const Command& command : declared().root().subcommands) names.push_back(command.name);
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

TEST(Checks, RecordsMatchTheirDeclarations) {
  check_group<CliCommand>(declared().root(), "pellum");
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
        EXPECT_FALSE(tree::check_value(arg, *arg.default_value).has_value());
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
      for (tree::Names ids : {arg.conflicts, arg.needs})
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
  const tree::Tree only_record = declared().only([](std::string_view name) { return name == "record"; });
  const std::vector<std::string> help{"pellum", "--help"};
  const auto shown = tree::parse(help, only_record);
  ASSERT_FALSE(shown.has_value());
  EXPECT_NE(shown.error().text.find("\n  record "), std::string::npos);
  EXPECT_EQ(shown.error().text.find("\n  stop "), std::string::npos);
  const std::vector<std::string> stop{"pellum", "stop"};
  const auto refused = tree::parse(stop, only_record);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text.starts_with("error: unrecognized subcommand 'stop'\n"));
  const std::vector<std::string> record{"pellum", "record"};
  EXPECT_TRUE(tree::parse(record, only_record).has_value());
}

}  // namespace
}  // namespace orvane::cli
