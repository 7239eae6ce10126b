// Records of the agent, insight, import and vault commands, with the coach (copilot)
// and desktop-context groups they open.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

namespace copilot {
struct Start {
  static constexpr std::string_view cli_name = "start";
  std::string goal;
  std::optional<std::string> surface;
  std::optional<std::string> mode;
  bool live = false;
  static constexpr auto fields() {
    return std::tuple{field("goal", &Start::goal), field("surface", &Start::surface), field("mode", &Start::mode),
                      field("live", &Start::live)};
  }
};
struct Status {
  static constexpr std::string_view cli_name = "status";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &Status::json)}; }
};
struct Pause {
  static constexpr std::string_view cli_name = "pause";
  static constexpr auto fields() { return std::tuple{}; }
};
struct Resume {
  static constexpr std::string_view cli_name = "resume";
  static constexpr auto fields() { return std::tuple{}; }
};
struct Stop {
  static constexpr std::string_view cli_name = "stop";
  static constexpr auto fields() { return std::tuple{}; }
};
struct Feedback {
  static constexpr std::string_view cli_name = "feedback";
  std::string nudge_id;
  std::string rating;
  static constexpr auto fields() {
    return std::tuple{field("nudge_id", &Feedback::nudge_id), field("rating", &Feedback::rating)};
  }
};
struct Eval {
  static constexpr std::string_view cli_name = "eval";
  std::optional<Path> fixtures;
  std::optional<std::string> model;
  bool accelerated = false;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("fixtures", &Eval::fixtures), field("model", &Eval::model),
                      field("accelerated", &Eval::accelerated), field("json", &Eval::json)};
  }
};
struct Setup {
  static constexpr std::string_view cli_name = "setup";
  std::optional<std::string> model;
  bool retune = false;
  static constexpr auto fields() { return std::tuple{field("model", &Setup::model), field("retune", &Setup::retune)}; }
};
}  // namespace copilot

using CopilotCommand = std::variant<copilot::Start, copilot::Status, copilot::Pause, copilot::Resume, copilot::Stop,
                                    copilot::Feedback, copilot::Eval, copilot::Setup>;

struct Copilot {
  static constexpr std::string_view cli_name = "copilot";
  CopilotCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Copilot::command)}; }
};

struct AgentAnnotate {
  static constexpr std::string_view cli_name = "agent-annotate";
  std::string agent_id;
  std::vector<std::string> tools;
  std::string subkind = "commentary";
  std::optional<std::string> meeting_id;
  std::optional<std::string> meeting_path;
  std::optional<std::uint64_t> span_start_ms;
  std::optional<std::uint64_t> span_end_ms;
  std::string body;
  std::vector<std::string> citations;
  std::string confidence = "medium";
  std::optional<std::string> provenance;
  static constexpr auto fields() {
    return std::tuple{field("agent_id", &AgentAnnotate::agent_id),
                      field("tools", &AgentAnnotate::tools),
                      field("subkind", &AgentAnnotate::subkind),
                      field("meeting_id", &AgentAnnotate::meeting_id),
                      field("meeting_path", &AgentAnnotate::meeting_path),
                      field("span_start_ms", &AgentAnnotate::span_start_ms),
                      field("span_end_ms", &AgentAnnotate::span_end_ms),
                      field("body", &AgentAnnotate::body),
                      field("citations", &AgentAnnotate::citations),
                      field("confidence", &AgentAnnotate::confidence),
                      field("provenance", &AgentAnnotate::provenance)};
  }
};

struct Insights {
  static constexpr std::string_view cli_name = "insights";
  std::optional<std::string> kind;
  std::optional<std::string> confidence;
  std::optional<std::string> participant;
  std::optional<std::string> since;
  std::size_t limit = 50;
  bool actionable = false;
  static constexpr auto fields() {
    return std::tuple{field("kind", &Insights::kind),   field("confidence", &Insights::confidence),
                      field("participant", &Insights::participant), field("since", &Insights::since),
                      field("limit", &Insights::limit), field("actionable", &Insights::actionable)};
  }
};

namespace context {
struct Status {
  static constexpr std::string_view cli_name = "status";
  std::optional<std::string> session;
  std::optional<Path> path;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("session", &Status::session), field("path", &Status::path), field("json", &Status::json)};
  }
};
struct Screen {
  static constexpr std::string_view cli_name = "screen";
  std::optional<std::string> session;
  std::optional<Path> path;
  std::optional<std::string> at;
  std::size_t limit = 1;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("session", &Screen::session), field("path", &Screen::path), field("at", &Screen::at),
                      field("limit", &Screen::limit), field("json", &Screen::json)};
  }
};
struct ActivitySummary {
  static constexpr std::string_view cli_name = "activity-summary";
  std::optional<std::string> session;
  std::optional<Path> path;
  std::optional<std::string> start;
  std::optional<std::string> end;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("session", &ActivitySummary::session), field("path", &ActivitySummary::path),
                      field("start", &ActivitySummary::start), field("end", &ActivitySummary::end),
                      field("json", &ActivitySummary::json)};
  }
};
struct Search {
  static constexpr std::string_view cli_name = "search";
  std::string query;
  std::optional<Path> path;
  std::size_t limit = 20;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("query", &Search::query), field("path", &Search::path), field("limit", &Search::limit),
                      field("json", &Search::json)};
  }
};
struct GetMoment {
  static constexpr std::string_view cli_name = "get-moment";
  std::optional<std::string> session;
  std::optional<Path> path;
  std::optional<std::string> at;
  std::int64_t before_minutes = 10;
  std::int64_t after_minutes = 10;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("session", &GetMoment::session),
                      field("path", &GetMoment::path),
                      field("at", &GetMoment::at),
                      field("before_minutes", &GetMoment::before_minutes),
                      field("after_minutes", &GetMoment::after_minutes),
                      field("json", &GetMoment::json)};
  }
};
}  // namespace context

using ContextCommand = std::variant<context::Status, context::Screen, context::ActivitySummary, context::Search,
                                    context::GetMoment>;

struct Context {
  static constexpr std::string_view cli_name = "context";
  ContextCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Context::command)}; }
};

struct Import {
  static constexpr std::string_view cli_name = "import";
  std::string from;
  std::optional<Path> dir;
  bool dry_run = false;
  static constexpr auto fields() {
    return std::tuple{field("from", &Import::from), field("dir", &Import::dir), field("dry_run", &Import::dry_run)};
  }
};

struct ImportRepair {
  static constexpr std::string_view cli_name = "import-repair";
  bool dry_run = false;
  std::optional<Path> dir;
  std::optional<Path> backup_dir;
  static constexpr auto fields() {
    return std::tuple{field("dry_run", &ImportRepair::dry_run), field("dir", &ImportRepair::dir),
                      field("backup_dir", &ImportRepair::backup_dir)};
  }
};

namespace vault {
struct Setup {
  static constexpr std::string_view cli_name = "setup";
  std::optional<Path> path;
  std::optional<std::string> strategy;
  std::optional<std::string> subdir;
  static constexpr auto fields() {
    return std::tuple{field("path", &Setup::path), field("strategy", &Setup::strategy), field("subdir", &Setup::subdir)};
  }
};
struct Status {
  static constexpr std::string_view cli_name = "status";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &Status::json)}; }
};
struct Unlink {
  static constexpr std::string_view cli_name = "unlink";
  static constexpr auto fields() { return std::tuple{}; }
};
struct Sync {
  static constexpr std::string_view cli_name = "sync";
  static constexpr auto fields() { return std::tuple{}; }
};
}  // namespace vault

using VaultCommand = std::variant<vault::Setup, vault::Status, vault::Unlink, vault::Sync>;

struct Vault {
  static constexpr std::string_view cli_name = "vault";
  VaultCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Vault::command)}; }
};

}  // namespace orvane::cli_tree
