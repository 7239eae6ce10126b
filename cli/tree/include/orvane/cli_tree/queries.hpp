// Records of the search and relationship query commands: search, actions,
// consistency, person and people (with its optional `merge`).
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

struct Search {
  static constexpr std::string_view cli_name = "search";
  std::string query;
  std::optional<std::string> content_type;
  std::optional<std::string> since;
  std::size_t limit = 10;
  bool intents_only = false;
  std::optional<std::string> intent_kind;
  std::optional<std::string> owner;
  std::string format = "text";
  bool json = false;
  bool sync = false;
  bool no_sync = false;
  bool include_restricted = false;
  static constexpr auto fields() {
    return std::tuple{field("query", &Search::query),
                      field("content_type", &Search::content_type),
                      field("since", &Search::since),
                      field("limit", &Search::limit),
                      field("intents_only", &Search::intents_only),
                      field("intent_kind", &Search::intent_kind),
                      field("owner", &Search::owner),
                      field("format", &Search::format),
                      field("json", &Search::json),
                      field("sync", &Search::sync),
                      field("no_sync", &Search::no_sync),
                      field("include_restricted", &Search::include_restricted)};
  }
};

struct Actions {
  static constexpr std::string_view cli_name = "actions";
  std::optional<std::string> assignee;
  bool include_restricted = false;
  static constexpr auto fields() {
    return std::tuple{field("assignee", &Actions::assignee), field("include_restricted", &Actions::include_restricted)};
  }
};

struct Consistency {
  static constexpr std::string_view cli_name = "consistency";
  std::optional<Path> dir;
  std::optional<std::string> owner;
  std::int64_t stale_after_days = 7;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("dir", &Consistency::dir), field("owner", &Consistency::owner),
                      field("stale_after_days", &Consistency::stale_after_days), field("json", &Consistency::json)};
  }
};

struct Person {
  static constexpr std::string_view cli_name = "person";
  std::string name;
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("name", &Person::name), field("json", &Person::json)}; }
};

namespace people {
struct Merge {
  static constexpr std::string_view cli_name = "merge";
  std::string canonical;
  std::vector<std::string> aliases;
  bool no_rebuild = false;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("canonical", &Merge::canonical), field("aliases", &Merge::aliases),
                      field("no_rebuild", &Merge::no_rebuild), field("json", &Merge::json)};
  }
};
}  // namespace people

using PeopleCommand = std::variant<people::Merge>;

struct People {
  static constexpr std::string_view cli_name = "people";
  bool rebuild = false;
  bool json = false;
  std::size_t limit = 15;
  std::optional<PeopleCommand> command;
  static constexpr auto fields() {
    return std::tuple{field("rebuild", &People::rebuild), field("json", &People::json), field("limit", &People::limit),
                      field(subcommand_field, &People::command)};
  }
};

}  // namespace orvane::cli_tree
