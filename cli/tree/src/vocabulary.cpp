// Declarations of the `vocabulary` sub-commands. A spoken variant (--alias) is offered
// to the transcriber as a spelling to keep; a known misrecognition (--misspelling) is
// used only for matching afterwards, so the two stay separate lists.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr std::string_view json_help = "Output raw JSON instead of formatted text";
constexpr std::string_view kinds[] = {"person", "organization", "project", "term", "acronym"};

constexpr Arg json_only[] = {flag("json", "json", json_help)};

constexpr Arg add_args[] = {
    one_of("kind", "kind", "KIND", kinds, "Entry kind").with_default("term"),
    positional("canonical", 1, "CANONICAL", Kind::Text, "Canonical spelling to prefer").with(Rule::Required),
    option("aliases", "alias", "ALIASES", Kind::Text,
           "Spoken variant that should be spelled correctly (e.g. \"Korrin\" for \"Korrin Health\"). Offered to the "
           "transcriber as a spelling to keep. Repeat for multiple. Do NOT put known misrecognitions here: use "
           "--misspelling, or the transcriber is taught the error (#647)")
        .with(Rule::Repeatable),
    option("misspellings", "misspelling", "MISSPELLINGS", Kind::Text,
           "Known wrong rendering to recognize after the fact (e.g. \"patient tricity\"). Used for search and "
           "matching only, never offered to the transcriber. Repeat for multiple")
        .with(Rule::Repeatable),
    flag("json", "json", json_help),
};

constexpr Arg remove_args[] = {
    positional("id", 1, "ID", Kind::Text, "Entry id from `pellum vocabulary list`").with(Rule::Required),
    flag("json", "json", json_help),
};

constexpr Arg suggest_args[] = {
    positional("meeting", 1, "MEETING", Kind::Path, "Meeting to inspect: its filename slug, file name or path")
        .with(Rule::Required)
        .with(Rule::Meeting),
    flag("json", "json", json_help),
};

constexpr Command commands[] = {
    {.name = "list", .about = "List local vocabulary entries", .args = json_only},
    {.name = "add", .about = "Add a local vocabulary entry or alias", .args = add_args},
    {.name = "remove", .about = "Remove a vocabulary entry by id", .args = remove_args},
    {.name = "suggest", .about = "Suggest vocabulary entries from a meeting file", .args = suggest_args},
    {.name = "rebuild", .about = "Rebuild derived indexes that use vocabulary", .args = json_only, .reads_library = true},
};

}  // namespace

std::span<const Command> vocabulary_subcommands() { return commands; }

}  // namespace orvane::cli_tree
