// Declarations of the bridge, capability and speech-evaluation commands. The three
// bridges serve trusted consumers and are hidden; `capabilities` is what the MCP server
// probes at start-up, and the only command with a long help.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg bare_json[] = {flag("json", "json", {})};

constexpr Arg apple_capabilities_args[] = {
    flag("json", "json", "Print the full JSON capability payload to stdout"),
};

constexpr Arg apple_benchmark_args[] = {
    option("corpus", "corpus", "CORPUS", Kind::Path, "Path to the benchmark corpus manifest JSON").with(Rule::Required),
    option("out", "out", "OUT", Kind::Path,
           "Output root for local research artifacts (defaults to {data_dir}/research/apple-speech)")
        .with(Rule::OutputFolder),
    flag("json", "json", "Print the full JSON report envelope to stdout"),
};

constexpr Command apple_speech_commands[] = {
    {.name = "capabilities", .about = "Probe Apple speech capability and asset readiness (macOS only)",
     .args = apple_capabilities_args},
    {.name = "benchmark", .about = "Run the Apple-vs-current benchmark corpus and write artifacts",
     .args = apple_benchmark_args},
};

constexpr Arg capabilities_args[] = {
    flag("json", "json", "Output raw JSON instead of human-readable text"),
};

}  // namespace

std::span<const Command> bridge_commands() {
  static const Command commands[] = {
      {.name = "knowledge-status",
       .about = "Hidden, atomic fail-closed status bridge for trusted consumers",
       .args = bare_json,
       .hidden = true},
      {.name = "agent-readiness",
       .about = "Hidden, strict startup bridge for Recall/MCP agent readiness",
       .args = bare_json,
       .hidden = true},
      {.name = "meetings-root",
       .about = "Hidden, strict bridge for the authoritative live meeting root",
       .args = bare_json,
       .hidden = true},
      {.name = "autoresearch",
       .about = "Experimental local-first research loops for maintainers",
       .subcommands = autoresearch_subcommands(),
       .subcommand_rule = Subcommands::Required,
       .hidden = true},
      {.name = "apple-speech",
       .about = "Evaluate Apple's SpeechAnalyzer stack on macOS",
       .subcommands = apple_speech_commands,
       .subcommand_rule = Subcommands::Required},
      {.name = "capabilities",
       .about = "Print Pellum CLI capabilities for MCP feature detection (JSON with --json)",
       .long_about = "Print Pellum CLI capabilities for MCP feature detection: a list to read, or JSON with "
                     "--json.\n\nEmits a stable schema of named feature flags, which an MCP server reads to decide "
                     "which tools to expose without comparing version strings. The flags name the features of the "
                     "Pellum product, not the commands of this build; process_audio and parakeet_runtime_available "
                     "are probed on this machine.",
       .args = capabilities_args},
  };
  return commands;
}

}  // namespace orvane::cli_tree
