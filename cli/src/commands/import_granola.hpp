// The Granola archive import: each meeting that Granola's Markdown export wrote into
// one folder becomes a meeting note with the user's notes and the transcript. Nothing
// is transcribed or summarized; a note already there is skipped, never replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace orvane::cli {

// ~/.granola-archivist/output, the home from HOME or else the account database; an
// error when neither names one.
CliResult<std::filesystem::path> default_granola_dir();

// The lines under the first line that starts with `heading`, up to the next "## "
// line (a repeat of the heading is skipped), trimmed; nothing when that is empty.
std::optional<std::string> granola_section(std::string_view text, std::string_view heading);

CliResult<> import_granola(const std::optional<std::filesystem::path>& dir, bool dry_run,
                           const std::filesystem::path& output_dir);

}  // namespace orvane::cli
