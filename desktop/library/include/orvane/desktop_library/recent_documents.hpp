// The one listing of recently opened documents that the meeting view, the document
// pane's recent list and the documents list share: the entries of
// `recent-artifacts.json`, newest first, whose files still pass the text-file access
// check, as the pages show them. Only reads; an entry left out stays in the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/desktop_state/library_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_library::commands {

using desktop_state::library_records::AdjacentArtifact;

// At most `limit` items from `file`; an entry whose path is byte for byte `excluded` is
// skipped, as is one whose file is gone, outside the home, too large or not text.
std::vector<desktop_state::library_records::AdjacentArtifact> recent_documents(const config::Config& config,
                                                                               std::uint64_t limit,
                                                                               std::optional<std::string_view> excluded,
                                                                               const std::filesystem::path& file);
// The same over the data directory's `recent-artifacts.json`.
std::vector<desktop_state::library_records::AdjacentArtifact> adjacent_artifacts(
    const config::Config& config, std::uint64_t limit, std::optional<std::string_view> excluded);
// cmd_recent_artifacts: at most `limit` (8 when none) items as an array; an empty array
// when they cannot be written as JSON.
json::Json recent_artifacts_answer(const config::Config& config, std::optional<std::uint64_t> limit);

}  // namespace orvane::desktop_library::commands
