// Declarations of the research, listing, export and ingest commands, and the entries
// of the automations and vocabulary groups. Types, dates, people and paths are plain
// values here, but for the type of `list`, which is one of the note types; --sync and
// --no-sync of `list` exclude each other.
#include "orvane/cli_tree/declarations.hpp"
#include "orvane/cli_tree/values.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view include_restricted_help =
    "Include meetings designated `sensitivity: restricted` (excluded by default). The override is recorded on the "
    "event bus";
constexpr std::string_view content_type_help = "Filter by type: meeting or memo";
constexpr std::string_view no_sync[] = {"no_sync"};
constexpr std::string_view sync[] = {"sync"};

constexpr Arg commitments_args[] = {
    option("person", "person", "PERSON", Kind::Text, "Filter by person name or slug").with_short('p'),
    flag("json", "json", "Output raw JSON"),
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of commitments to return")
        .with_short('l')
        .with_default("10000"),
};

constexpr Arg research_args[] = {
    positional("query", 1, "QUERY", Kind::Text, "Topic or question to investigate across meetings")
        .with(Rule::Required),
    option("content_type", "content-type", "CONTENT_TYPE", Kind::Text, content_type_help).with_short('t'),
    option("since", "since", "SINCE", Kind::Text, "Filter by date (ISO format, e.g., 2026-03-17)").with_short('s'),
    option("attendee", "attendee", "ATTENDEE", Kind::Text, "Filter by attendee / person").with_short('a'),
    flag("include_restricted", "include-restricted", include_restricted_help),
};

constexpr Arg list_args[] = {
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of results").with_short('l').with_default("10"),
    option("content_type", "content-type", "CONTENT_TYPE", Kind::Text, content_type_help)
        .with_short('t')
        .checked_by(content_type_problem),
    flag("sync", "sync", "Force a full re-walk + reindex before listing").conflicting(no_sync),
    flag("no_sync", "no-sync",
         "Avoid a forced rebuild while still building a private live-source projection for this command")
        .conflicting(sync),
    flag("include_restricted", "include-restricted", include_restricted_help),
    flag("json", "json", "Output raw JSON instead of formatted text"),
};

constexpr Arg export_args[] = {
    option("content_type", "content-type", "CONTENT_TYPE", Kind::Text, content_type_help).with_short('t'),
    option("output", "output", "OUTPUT", Kind::Path, "Write CSV to a file instead of stdout")
        .with_short('o')
        .with(Rule::Output),
};

constexpr Arg ingest_args[] = {
    positional("path", 1, "PATH", Kind::Path,
               "A normal meeting (its filename slug, file name or path), or omit to process all normal meetings")
        .with(Rule::Meeting),
    flag("all", "all", "Process all policy-authorized normal meetings in the output directory"),
    flag("dry_run", "dry-run", "Show what would be extracted without writing anything"),
};

}  // namespace

std::span<const Command> library_commands() {
  static const Command commands[] = {
      {.name = "automations",
       .about = "Post-meeting automations: signed meeting.ready webhooks for agents and tools",
       .subcommands = automations_subcommands(),
       .subcommand_rule = Subcommands::Required},
      {.name = "vocabulary",
       .about = "Manage local names and terms used for future transcripts, search, and graph canonicalization",
       .subcommands = vocabulary_subcommands(),
       .subcommand_rule = Subcommands::Required},
      {.name = "commitments",
       .about = "Show commitments from a bounded, process-private projection of authorized meetings",
       .args = commitments_args,
       .reads_library = true},
      {.name = "research",
       .about = "Research a topic across meetings, decisions, and open follow-ups",
       .args = research_args,
       .reads_library = true},
      {.name = "list", .about = "List recent meetings and voice memos", .args = list_args, .reads_library = true},
      {.name = "export",
       .about = "Export meetings as CSV (to stdout or file)",
       .args = export_args,
       .reads_library = true},
      {.name = "ingest",
       .about = "Ingest meetings into the knowledge base (extract facts, update person profiles)",
       .args = ingest_args},
  };
  return commands;
}

}  // namespace orvane::cli_tree
