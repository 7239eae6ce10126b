// The commands each group file declares, in its own order. The root puts them in the
// order of `CliCommand`.
#pragma once

#include <span>

#include "orvane/cli_tree/model.hpp"

namespace orvane::cli_tree {

// Options several commands take with the same meaning and help.
inline constexpr Arg language_option =
    option("language", "language", "LANGUAGE", Kind::Text,
           "Transcription language (e.g. \"en\", \"ur\", \"es\"). Overrides config.toml setting")
        .with_short('l');
inline constexpr Arg device_option =
    option("device", "device", "DEVICE", Kind::Text,
           "Audio input device name. Use `pellum devices` to list available devices. Overrides the [recording] "
           "device setting in config.toml")
        .with_short('D');

std::span<const Command> recording_commands();
std::span<const Command> reprocess_commands();
std::span<const Command> query_commands();
std::span<const Command> dictation_commands();
std::span<const Command> hidden_commands();
std::span<const Command> status_commands();
std::span<const Command> library_commands();
std::span<const Command> agent_commands();
std::span<const Command> voice_commands();
std::span<const Command> maintenance_commands();
std::span<const Command> bridge_commands();
// `mcp`, the MCP server mode, shown in the tree just before `schema`.
const Command& mcp_command();

// Sub-commands of groups whose entry another group file declares.
std::span<const Command> automations_subcommands();
std::span<const Command> vocabulary_subcommands();
std::span<const Command> copilot_subcommands();
std::span<const Command> context_subcommands();
std::span<const Command> voice_subcommands();
std::span<const Command> autoresearch_subcommands();

}  // namespace orvane::cli_tree
