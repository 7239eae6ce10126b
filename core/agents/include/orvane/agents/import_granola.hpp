// The Granola archive import: each meeting that Granola's Markdown export wrote into
// one folder becomes a meeting note with the user's notes and the transcript. Nothing
// is transcribed or summarized; a note already there is skipped, never replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/agents/import_note.hpp"

namespace orvane::agents::importers {

// ~/.granola-archivist/output, the home from HOME or else the account database; an
// error when neither names one.
ImportResult<std::filesystem::path> default_granola_dir();

// The lines under the first line that starts with `heading`, up to the next "## "
// line (a repeat of the heading is skipped), trimmed; nothing when that is empty.
std::optional<std::string> granola_section(std::string_view text, std::string_view heading);

// Imports each exported meeting directly in `source` into `output_dir` (created when
// missing, also in a dry run, which writes no note). Each meeting's outcome goes to
// `observe`; an export or a note over the note ceiling is skipped with its reason; an
// export that cannot be read or a note that cannot be written ends the run, the notes
// written before it stay.
ImportResult<ImportCounts> import_granola(const std::filesystem::path& source, bool dry_run,
                                          const std::filesystem::path& output_dir, const ImportObserver& observe);

}  // namespace orvane::agents::importers
