// Declarations of the `context` sub-commands: queries over the local store of desktop
// context. Timestamps stay text; which anchor wins is the handler's decision.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view session_help = "Explicit context session id";
constexpr std::string_view linked_path_help = "Artifact path already linked to a context session";
constexpr std::string_view json_help = "Output raw JSON";

constexpr Arg status_args[] = {
    option("session", "session", "SESSION", Kind::Text, session_help),
    option("path", "path", "PATH", Kind::Path, linked_path_help),
    flag("json", "json", json_help),
};

constexpr Arg screen_args[] = {
    option("session", "session", "SESSION", Kind::Text, session_help),
    option("path", "path", "PATH", Kind::Path, linked_path_help),
    option("at", "at", "AT", Kind::Text, "Select the nearest screenshot around this RFC3339 timestamp"),
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum screenshots to return (1-3)").with_short('l').with_default("1"),
    flag("json", "json", json_help),
};

constexpr Arg activity_summary_args[] = {
    option("session", "session", "SESSION", Kind::Text, session_help),
    option("path", "path", "PATH", Kind::Path, linked_path_help),
    option("start", "start", "START", Kind::Text, "Window start (RFC3339 timestamp)"),
    option("end", "end", "END", Kind::Text, "Window end (RFC3339 timestamp)"),
    flag("json", "json", json_help),
};

constexpr Arg search_args[] = {
    positional("query", 1, "QUERY", Kind::Text, "Text query").with(Rule::Required),
    option("path", "path", "PATH", Kind::Path, "Linked meeting path. Required for assistant-policy context reads"),
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of results").with_short('l').with_default("20"),
    flag("json", "json", json_help),
};

constexpr Arg get_moment_args[] = {
    option("session", "session", "SESSION", Kind::Text, session_help),
    option("path", "path", "PATH", Kind::Path, "Linked artifact path"),
    option("at", "at", "AT", Kind::Text, "Explicit timestamp (RFC3339)"),
    option("before_minutes", "before-minutes", "BEFORE_MINUTES", Kind::I64, "Minutes before the anchor")
        .with_default("10"),
    option("after_minutes", "after-minutes", "AFTER_MINUTES", Kind::I64, "Minutes after the anchor").with_default("10"),
    flag("json", "json", json_help),
};

constexpr Command commands[] = {
    {.name = "status", .about = "Report observed desktop and screen-context state for the current session",
     .args = status_args},
    {.name = "screen", .about = "Retrieve verified screenshots linked to a context session", .args = screen_args},
    {.name = "activity-summary", .about = "Summarize desktop context for a session, artifact, or explicit time window",
     .args = activity_summary_args},
    {.name = "search", .about = "Search app/window/browser-title context events", .args = search_args},
    {.name = "get-moment", .about = "Show the local rewind around a session, linked artifact, or timestamp",
     .args = get_moment_args},
};

}  // namespace

std::span<const Command> context_subcommands() { return commands; }

}  // namespace orvane::cli_tree
