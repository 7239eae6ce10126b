// Declarations of the status, jobs and storage commands. The duration of
// --older-than is text for the handler to read; only --limit is a number here.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view json_help = "Output raw JSON instead of formatted text";

constexpr Arg jobs_args[] = {
    flag("all", "all", "Include completed and failed jobs"),
    flag("json", "json", json_help),
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of jobs to return").with_short('l').with_default("10"),
};

constexpr Arg json_only_args[] = {
    flag("json", "json", json_help),
};

constexpr Arg cleanup_args[] = {
    flag("apply", "apply", "Delete cleanup candidates. Without this flag, cleanup is preview-only"),
    option("older_than", "older-than", "DURATION", Kind::Text,
           "Override successful-audio retention window for this run (for example: 14d, 30d)"),
    flag("json", "json", json_help),
};

constexpr Command commands[] = {
    {.name = "status", .about = "Check if a recording is in progress"},
    {.name = "jobs", .about = "Inspect background processing jobs", .args = jobs_args},
    {.name = "paths", .about = "Show effective Pellum paths from the loaded config", .args = json_only_args},
    {.name = "storage", .about = "Show raw-audio storage and retention policy", .args = json_only_args},
    {.name = "cleanup", .about = "Preview or apply raw-audio cleanup", .args = cleanup_args},
};

}  // namespace

std::span<const Command> status_commands() { return commands; }

}  // namespace orvane::cli_tree
