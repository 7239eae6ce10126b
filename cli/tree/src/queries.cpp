// Declarations of the search and relationship query commands. Only counts are numbers
// and only --intent-kind and --format have fixed values; the date and the type of
// `search` are checked here, since a mistaken one would only match nothing; owners and
// names are the handlers' to judge.
#include "orvane/cli_tree/declarations.hpp"
#include "orvane/cli_tree/values.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view include_restricted_help =
    "Include meetings designated `sensitivity: restricted` (excluded by default). The override is recorded on the "
    "event bus";

constexpr std::string_view intent_kinds[] = {"action-item", "decision", "open-question", "commitment"};
constexpr std::string_view formats[] = {"text", "json"};
constexpr std::string_view no_sync[] = {"no_sync"};
constexpr std::string_view sync[] = {"sync"};

constexpr Arg search_args[] = {
    positional("query", 1, "QUERY", Kind::Text, "Text to search for").with(Rule::Required),
    option("content_type", "content-type", "CONTENT_TYPE", Kind::Text, "Filter by type: meeting or memo")
        .with_short('t')
        .checked_by(content_type_problem),
    option("since", "since", "SINCE", Kind::Text, "Filter by date (ISO format, e.g., 2026-03-17)")
        .with_short('s')
        .checked_by(date_problem),
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of results").with_short('l').with_default("10"),
    flag("intents_only", "intents-only", "Return structured intent records instead of prose snippets"),
    one_of("intent_kind", "intent-kind", "INTENT_KIND", intent_kinds, "Filter structured intents by kind"),
    option("owner", "owner", "OWNER", Kind::Text, "Filter structured intents by owner / person"),
    one_of("format", "format", "FORMAT", formats,
           "Output format: text (human-readable) or json (one JSON object per line)")
        .with_default("text"),
    flag("json", "json", "Output raw JSON instead of formatted text"),
    flag("sync", "sync",
         "Force a full re-walk + reindex before searching. Catches edge cases where mtime alone misses a content "
         "change (e.g., editor wrote with the same mtime). Slower; default Auto is usually enough")
        .conflicting(no_sync),
    flag("no_sync", "no-sync",
         "Avoid a forced rebuild. Pellum still scans stable live sources into a private, non-persistent search "
         "projection for this command")
        .conflicting(sync),
    flag("include_restricted", "include-restricted", include_restricted_help),
};

constexpr Arg actions_args[] = {
    option("assignee", "assignee", "ASSIGNEE", Kind::Text, "Filter by assignee name").with_short('a'),
    flag("include_restricted", "include-restricted", include_restricted_help),
};

constexpr Arg consistency_args[] = {
    option("dir", "dir", "DIR", Kind::Path, "Read this meeting corpus instead of the configured output directory"),
    option("owner", "owner", "OWNER", Kind::Text, "Filter stale commitments by owner / person"),
    option("stale_after_days", "stale-after-days", "STALE_AFTER_DAYS", Kind::I64,
           "Flag commitments this many days old or older")
        .with_default("7"),
    flag("json", "json", "Output raw JSON instead of formatted text"),
};

constexpr Arg person_args[] = {
    positional("name", 1, "NAME", Kind::Text, "Person / attendee name to profile").with(Rule::Required),
    flag("json", "json", "Output raw JSON instead of formatted text"),
};

constexpr Arg people_args[] = {
    flag("rebuild", "rebuild", "Rebuild and report projection statistics before listing people"),
    flag("json", "json", "Output raw JSON instead of formatted table"),
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of people to show").with_short('l').with_default("15"),
};

constexpr Arg merge_args[] = {
    positional("canonical", 1, "CANONICAL", Kind::Text, "Canonical (surviving) person: a slug or exact name")
        .with(Rule::Required),
    positional("aliases", 2, "ALIASES", Kind::Text, "Variant people to fold into the canonical: slugs or exact names")
        .with(Rule::Required)
        .with(Rule::Remaining),
    flag("no_rebuild", "no-rebuild", "Save the correction without immediately rebuilding the projection"),
    flag("json", "json", "Output raw JSON instead of formatted text"),
};

constexpr Command people_commands[] = {
    {.name = "merge", .about = "Confirm a canonical name and its variants for future projections", .args = merge_args},
};

constexpr Command commands[] = {
    {.name = "search", .about = "Search meeting transcripts and voice memos", .args = search_args, .reads_library = true},
    {.name = "actions",
     .about = "Show open action items across normal meetings (or an explicit audited restricted override)",
     .args = actions_args,
     .reads_library = true},
    {.name = "consistency",
     .about = "Flag conflicting decisions and stale commitments across normal meetings",
     .args = consistency_args,
     .reads_library = true},
    {.name = "person",
     .about = "Build a bounded live-source profile across normal meetings",
     .args = person_args,
     .reads_library = true},
    {.name = "people",
     .about = "Rank relationships from a bounded, process-private projection of authorized meetings",
     .args = people_args,
     .subcommands = people_commands,
     .subcommand_rule = Subcommands::Optional,
     .reads_library = true},
};

}  // namespace

std::span<const Command> query_commands() { return commands; }

}  // namespace orvane::cli_tree
