// `pellum import`: one source word or path, routed to its importer. An audio file goes
// through the processing pipeline as `process` does (kept for compatibility, with a hint
// to use `process`); "text" and any other existing folder are text archives; "granola"
// is the local Granola export. The imports themselves are the agents library's
// (`agents::importers::`), which the desktop calls too; this command routes, prints each step
// they report and their result record.
#pragma once

#include <optional>
#include <string_view>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::cli_app {

// Whether the last component of `from` has one of the audio extensions (any case).
bool has_audio_extension(std::string_view from);

CliResult<> cmd_import(const cli_tree::Import& options, bool verbose, const config::Config& config);

}  // namespace orvane::cli_app
