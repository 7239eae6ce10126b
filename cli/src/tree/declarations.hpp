// The commands each group file declares, in its own order. The root puts them in the
// order of `CliCommand`.
#pragma once

#include <span>

#include "tree/model.hpp"

namespace orvane::cli::tree {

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

// Sub-commands of groups whose entry another group file declares.
std::span<const Command> automations_subcommands();
std::span<const Command> vocabulary_subcommands();
std::span<const Command> copilot_subcommands();
std::span<const Command> context_subcommands();
std::span<const Command> voice_subcommands();
std::span<const Command> autoresearch_subcommands();

}  // namespace orvane::cli::tree
