// Records of the research, listing, export and ingest commands, and of the two groups
// that stand among them: automations (webhooks) and vocabulary.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

namespace automations {
struct List {
  static constexpr std::string_view cli_name = "list";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &List::json)}; }
};
struct Add {
  static constexpr std::string_view cli_name = "add";
  std::string name;
  std::string url;
  std::optional<std::string> secret_env;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("name", &Add::name), field("url", &Add::url), field("secret_env", &Add::secret_env),
                      field("json", &Add::json)};
  }
};
struct Remove {
  static constexpr std::string_view cli_name = "remove";
  std::string id;
  static constexpr auto fields() { return std::tuple{field("id", &Remove::id)}; }
};
struct Enable {
  static constexpr std::string_view cli_name = "enable";
  std::string id;
  bool off = false;
  static constexpr auto fields() { return std::tuple{field("id", &Enable::id), field("off", &Enable::off)}; }
};
struct Secret {
  static constexpr std::string_view cli_name = "secret";
  std::string id;
  static constexpr auto fields() { return std::tuple{field("id", &Secret::id)}; }
};
// An option left out stays unset, so the handler can tell it from false, 0 or "".
struct Conditions {
  static constexpr std::string_view cli_name = "conditions";
  bool include_non_meetings = false;
  std::optional<std::uint64_t> min_duration_secs;
  std::optional<bool> calendar_only;
  std::optional<std::string> match_any;
  std::optional<bool> send_restricted;
  static constexpr auto fields() {
    return std::tuple{field("include_non_meetings", &Conditions::include_non_meetings),
                      field("min_duration_secs", &Conditions::min_duration_secs),
                      field("calendar_only", &Conditions::calendar_only), field("match_any", &Conditions::match_any),
                      field("send_restricted", &Conditions::send_restricted)};
  }
};
struct Test {
  static constexpr std::string_view cli_name = "test";
  bool last_meeting = false;
  std::optional<Path> meeting;
  std::optional<std::string> webhook;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("last_meeting", &Test::last_meeting), field("meeting", &Test::meeting),
                      field("webhook", &Test::webhook), field("json", &Test::json)};
  }
};
struct Payload {
  static constexpr std::string_view cli_name = "payload";
  bool last_meeting = false;
  std::optional<Path> meeting;
  bool sample = false;
  static constexpr auto fields() {
    return std::tuple{field("last_meeting", &Payload::last_meeting), field("meeting", &Payload::meeting),
                      field("sample", &Payload::sample)};
  }
};
}  // namespace automations

using AutomationsCommand = std::variant<automations::List, automations::Add, automations::Remove,
                                        automations::Enable, automations::Secret, automations::Conditions,
                                        automations::Test, automations::Payload>;

struct Automations {
  static constexpr std::string_view cli_name = "automations";
  AutomationsCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Automations::command)}; }
};

namespace vocabulary {
struct List {
  static constexpr std::string_view cli_name = "list";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &List::json)}; }
};
struct Add {
  static constexpr std::string_view cli_name = "add";
  std::string kind = "term";
  std::string canonical;
  std::vector<std::string> aliases;
  std::vector<std::string> misspellings;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("kind", &Add::kind), field("canonical", &Add::canonical), field("aliases", &Add::aliases),
                      field("misspellings", &Add::misspellings), field("json", &Add::json)};
  }
};
struct Remove {
  static constexpr std::string_view cli_name = "remove";
  std::string id;
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("id", &Remove::id), field("json", &Remove::json)}; }
};
struct Suggest {
  static constexpr std::string_view cli_name = "suggest";
  Path meeting;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("meeting", &Suggest::meeting), field("json", &Suggest::json)};
  }
};
struct Rebuild {
  static constexpr std::string_view cli_name = "rebuild";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &Rebuild::json)}; }
};
}  // namespace vocabulary

using VocabularyCommand = std::variant<vocabulary::List, vocabulary::Add, vocabulary::Remove, vocabulary::Suggest,
                                       vocabulary::Rebuild>;

struct Vocabulary {
  static constexpr std::string_view cli_name = "vocabulary";
  VocabularyCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Vocabulary::command)}; }
};

struct Commitments {
  static constexpr std::string_view cli_name = "commitments";
  std::optional<std::string> person;
  bool json = false;
  std::size_t limit = 10000;
  static constexpr auto fields() {
    return std::tuple{field("person", &Commitments::person), field("json", &Commitments::json),
                      field("limit", &Commitments::limit)};
  }
};

struct Research {
  static constexpr std::string_view cli_name = "research";
  std::string query;
  std::optional<std::string> content_type;
  std::optional<std::string> since;
  std::optional<std::string> attendee;
  bool include_restricted = false;
  static constexpr auto fields() {
    return std::tuple{field("query", &Research::query), field("content_type", &Research::content_type),
                      field("since", &Research::since), field("attendee", &Research::attendee),
                      field("include_restricted", &Research::include_restricted)};
  }
};

struct List {
  static constexpr std::string_view cli_name = "list";
  std::size_t limit = 10;
  std::optional<std::string> content_type;
  bool sync = false;
  bool no_sync = false;
  bool include_restricted = false;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("limit", &List::limit), field("content_type", &List::content_type),
                      field("sync", &List::sync), field("no_sync", &List::no_sync),
                      field("include_restricted", &List::include_restricted), field("json", &List::json)};
  }
};

struct Export {
  static constexpr std::string_view cli_name = "export";
  std::optional<std::string> content_type;
  std::optional<Path> output;
  static constexpr auto fields() {
    return std::tuple{field("content_type", &Export::content_type), field("output", &Export::output)};
  }
};

struct Ingest {
  static constexpr std::string_view cli_name = "ingest";
  std::optional<Path> path;
  bool all = false;
  bool dry_run = false;
  static constexpr auto fields() {
    return std::tuple{field("path", &Ingest::path), field("all", &Ingest::all), field("dry_run", &Ingest::dry_run)};
  }
};

}  // namespace orvane::cli_tree
