// `pellum ingest`: facts about people from one meeting note, or from every normal
// meeting, written into the knowledge base through the knowledge core, or shown as a
// dry run that writes nothing. Notes are named only by their source labels; names from
// notes are shown with their control characters escaped. Everything goes to standard
// error.
#pragma once

#include <filesystem>
#include <vector>

#include "app/error.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct Ingest;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

CliResult<> cmd_ingest(const cli_tree::Ingest& command, const config::Config& config);

// The notes `--all` takes: the live Markdown notes of the meetings folder, memos left
// out, sorted. Links are followed only to places inside the folder, each folder is
// entered once, inactive folders are skipped, all under the standard corpus budget (a
// ceiling or the deadline fails the walk; a missing folder has no notes).
CliResult<std::vector<std::filesystem::path>> ingest_candidates(const config::Config& config);

}  // namespace orvane::cli_app
