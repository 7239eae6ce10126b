// Declarations of the `autoresearch` sub-commands: the decode-hint research loop for
// maintainers. The group is hidden from the program's help; its sub-commands are not.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg run_args[] = {
    option("corpus", "corpus", "CORPUS", Kind::Path, "Path to the local corpus manifest JSON").with(Rule::Required),
    option("out", "out", "OUT", Kind::Path,
           "Output root for local research artifacts (defaults to {data_dir}/research/decode-hints)")
        .with(Rule::OutputFolder),
    option("engine", "engine", "ENGINE", Kind::Text,
           "Force a specific engine for every case (for example: whisper, parakeet)"),
    flag("json", "json", "Print the full JSON report envelope to stdout"),
};

constexpr Arg compare_args[] = {
    option("left", "left", "LEFT", Kind::Path, "Left/base report path or run directory").with(Rule::Required),
    option("right", "right", "RIGHT", Kind::Path, "Right/candidate report path or run directory").with(Rule::Required),
    option("out", "out", "OUT", Kind::Path,
           "Output root for local comparison artifacts (defaults to {data_dir}/research/decode-hints-comparisons)")
        .with(Rule::OutputFolder),
    flag("json", "json", "Print the full JSON comparison envelope to stdout"),
};

constexpr Arg list_args[] = {
    option("limit", "limit", "LIMIT", Kind::Usize, "Maximum number of recent runs to show").with_default("10"),
    flag("json", "json", "Print the full JSON listing to stdout"),
};

constexpr Command commands[] = {
    {.name = "decode-hints", .about = "Compare decode-hint baseline vs candidate runs against a local corpus",
     .args = run_args},
    {.name = "compare-decode-hints", .about = "Compare two prior decode-hint eval reports or run directories",
     .args = compare_args},
    {.name = "list-decode-hints", .about = "List recent decode-hint eval and comparison runs", .args = list_args},
};

}  // namespace

std::span<const Command> autoresearch_subcommands() { return commands; }

}  // namespace orvane::cli_tree
