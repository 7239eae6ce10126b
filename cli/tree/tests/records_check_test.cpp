// Self-check: every record matches its declaration: the same ids in the same order,
// field types that fit the value kinds, and defaults equal to the declared ones.
#include <gtest/gtest.h>

#include <set>

#include "cli_json.hpp"
#include "orvane/cli_tree/help.hpp"
#include "orvane/cli_tree/values.hpp"

namespace orvane::cli_tree {
namespace {

using cli_tree::Arg;
using cli_tree::Command;
using cli_tree::Kind;
using cli_tree::Rule;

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
    if constexpr (cli_tree::is_vector<T>::value) return plain_type_fits<typename T::value_type>(arg.kind);
    return false;
  }
  if (arg.has(Rule::Required) || arg.default_value) return plain_type_fits<T>(arg.kind);
  if constexpr (cli_tree::is_optional<T>::value) return plain_type_fits<typename T::value_type>(arg.kind);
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
    if constexpr (cli_tree::is_variant<T>::value || cli_tree::is_optional_group<T>::value) {
      has_group = true;
      EXPECT_EQ(f.id, subcommand_field);
      EXPECT_EQ(command.subcommand_rule,
                cli_tree::is_optional_group<T>::value ? cli_tree::Subcommands::Optional : cli_tree::Subcommands::Required);
      if constexpr (cli_tree::is_variant<T>::value)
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
      if constexpr (!cli_tree::is_optional<T>::value && !cli_tree::is_vector<T>::value) {
        const std::string declared(arg->default_value.value_or(arg->kind == Kind::Flag ? "false" : ""));
        if (arg->default_value || arg->kind == Kind::Flag) {
          EXPECT_EQ(testing::value_json(defaults.*f.member), testing::value_json(cli_tree::read_value<T>(declared))) << f.id;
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
  std::vector<const Command*> records;  // a mode has no record
  for (const Command& sub : parent.subcommands)
    if (!sub.mode) declared.push_back(sub.name), records.push_back(&sub);
  ASSERT_EQ(names, declared) << path;
  std::size_t i = 0;
  [&]<class... A>(std::type_identity<std::variant<A...>>) {
    ((check_record<A>(*records[i], path + " " + std::string(records[i]->name)), ++i), ...);
  }(std::type_identity<Group>{});
}

const cli_tree::Tree& declared() {
  static const cli_tree::Tree tree = cli_tree::Tree::declared();
  return tree;
}

TEST(Checks, RecordsMatchTheirDeclarations) {
  check_group<CliCommand>(declared().root(), "pellum");
}

}  // namespace
}  // namespace orvane::cli_tree
