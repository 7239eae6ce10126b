// Declarations of the agent, insight, import and vault commands, the entries of the
// coach and context groups, and the `mcp` mode. `copilot` is the only top-level command with an
// alias (`coach`). Insight types and confidence levels are plain text here.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg agent_annotate_args[] = {
    option("agent_id", "agent-id", "AGENT_ID", Kind::Text, "Stable agent identifier from {data_dir}/agents.allow")
        .with(Rule::Required),
    option("tools", "tool", "TOOLS", Kind::Text, "Tool or model names used to produce the annotation")
        .with(Rule::Repeatable),
    option("subkind", "subkind", "SUBKIND", Kind::Text, "Annotation subtype, e.g. coaching, correction, risk, summary")
        .with_default("commentary"),
    option("meeting_id", "meeting-id", "MEETING_ID", Kind::Text, "Target meeting identifier, if known"),
    option("meeting_path", "meeting-path", "MEETING_PATH", Kind::Text,
           "Target meeting, if known: its filename slug, file name or path")
        .with(Rule::Meeting),
    option("span_start_ms", "span-start-ms", "SPAN_START_MS", Kind::U64,
           "Start offset of the target span in milliseconds"),
    option("span_end_ms", "span-end-ms", "SPAN_END_MS", Kind::U64, "End offset of the target span in milliseconds"),
    option("body", "body", "BODY", Kind::Text, "Annotation body").with(Rule::Required),
    option("citations", "citation", "CITATIONS", Kind::Text, "Citation or source reference; may be repeated")
        .with(Rule::Repeatable),
    option("confidence", "confidence", "CONFIDENCE", Kind::Text, "Confidence label").with_default("medium"),
    option("provenance", "provenance", "PROVENANCE", Kind::Text, "JSON object describing provenance"),
};

constexpr Arg insights_args[] = {
    option("kind", "kind", "KIND", Kind::Text, "Filter by insight type: decision, commitment, question")
        .with_short('k'),
    option("confidence", "confidence", "CONFIDENCE", Kind::Text,
           "Minimum confidence: tentative, inferred, strong, explicit")
        .with_short('c'),
    option("participant", "participant", "PARTICIPANT", Kind::Text, "Filter by participant name (partial match)")
        .with_short('p'),
    option("since", "since", "SINCE", Kind::Text, "Only insights since this date (YYYY-MM-DD)"),
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of results").with_short('l').with_default("50"),
    flag("actionable", "actionable", "Only show actionable insights (Strong or Explicit confidence)").with_short('a'),
};

constexpr Arg import_args[] = {
    positional("from", 1, "FROM", Kind::Text, "Source (granola or text), a transcript directory, or an audio file path")
        .with(Rule::Required),
    option("dir", "dir", "DIR", Kind::Path,
           "Source directory (required for text; Granola defaults to ~/.granola-archivist/output/)")
        .with_short('d'),
    flag("dry_run", "dry-run", "Dry run: show what would be imported without copying"),
};

constexpr Arg import_repair_args[] = {
    flag("dry_run", "dry-run", "Show what would change without writing anything"),
    option("dir", "dir", "DIR", Kind::Path, "Meetings folder to repair (default: the configured one)"),
    option("backup_dir", "backup-dir", "BACKUP_DIR", Kind::Path, "Where to copy files before changing them")
        .with(Rule::OutputFolder),
};

constexpr std::string_view strategies[] = {"symlink", "copy", "direct"};

constexpr Arg vault_setup_args[] = {
    option("path", "path", "PATH", Kind::Path, "Vault root path (skip auto-detection)").with_short('p'),
    one_of("strategy", "strategy", "STRATEGY", strategies, "Force a specific strategy: symlink, copy, or direct")
        .with_short('s'),
    option("subdir", "subdir", "SUBDIR", Kind::Text,
           "Subdirectory inside the vault for meetings (default: \"areas/meetings\")"),
};

constexpr Arg vault_status_args[] = {flag("json", "json", "Output raw JSON instead of formatted text")};

constexpr Command vault_commands[] = {
    {.name = "setup", .about = "Detect vaults and set up sync", .args = vault_setup_args},
    {.name = "status", .about = "Check vault sync health", .args = vault_status_args},
    {.name = "unlink", .about = "Remove vault configuration"},
    {.name = "sync", .about = "Copy all existing meetings to vault (catch-up for copy strategy)"},
};

constexpr Command mcp{
    .name = "mcp",
    .about = "Serve the meetings you shared to AI tools (an MCP server on standard input and output). Shared "
             "meetings are listed in $PELLUM_MCP_SELECTION, default ~/.pellum/mcp-selection.json",
    .long_about =
        "Serve the meetings you shared to AI tools such as Claude Desktop or an IDE agent: a Model Context Protocol "
        "server on standard input and output (JSON-RPC 2.0, one message a line). It lists, searches and reads the "
        "shared meetings; it records, edits and sends nothing. The AI tool starts it; add `pellum mcp` to the tool's "
        "MCP settings.\n\n"
        "Shared meetings are listed in the selection file: $PELLUM_MCP_SELECTION, or ~/.pellum/mcp-selection.json "
        "when that is unset. Its form is {\"meetings\": [\"/absolute/path/note.md\", ...]} (at most 100 notes; "
        "\"version\" and \"ids\" are optional). Without it, or with an empty list, nothing is shared. `pellum setup "
        "--demo` writes one for the demo corpus and prints the entry that uses it.\n\n"
        "Settings and data come from ~/.pellum (config.toml there) unless ORVANE_DATA_DIR, ORVANE_HOME or "
        "ORVANE_CONFIG_PATH say otherwise. It takes no other arguments.",
    .mode = true,
};

}  // namespace

const Command& mcp_command() { return mcp; }

std::span<const Command> agent_commands() {
  static const Command commands[] = {
      {.name = "copilot",
       .about = "Get private, real-time meeting coaching",
       .subcommands = copilot_subcommands(),
       .subcommand_rule = Subcommands::Required,
       .alias = "coach"},
      {.name = "agent-annotate",
       .about = "Append an allowlisted agent.annotation event without mutating meeting markdown",
       .args = agent_annotate_args},
      {.name = "insights",
       .about = "Query structured meeting insights (decisions, commitments, questions)",
       .args = insights_args,
       .reads_library = true},
      {.name = "context",
       .about = "Query meeting-adjacent desktop context from the local sidecar store",
       .subcommands = context_subcommands(),
       .subcommand_rule = Subcommands::Required},
      {.name = "import",
       .about = "Import meetings from Granola or a text archive, or process an audio file",
       .args = import_args},
      {.name = "import-repair",
       .about = "Bring meetings imported from other apps (Granola) up to date: duration, titles, Pellum sections and "
                "file names. Backs every changed file up first; the imported notes and transcript are never changed",
       .args = import_repair_args},
      {.name = "vault",
       .about = "Connect your Obsidian/Logseq vault to Pellum",
       .subcommands = vault_commands,
       .subcommand_rule = Subcommands::Required},
  };
  return commands;
}

}  // namespace orvane::cli_tree
