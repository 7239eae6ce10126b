// The text archive import: a folder tree of plain-text and Markdown transcripts, each
// file one meeting note with a small front matter and its text as the transcript.
// Dates, titles and attendees come from the file itself; nothing is transcribed or
// summarized, and no existing note is ever replaced.
#pragma once

#include <cstddef>
#include <filesystem>

#include "app/error.hpp"

namespace orvane::cli {

struct ImportCounts {
  std::size_t imported = 0;
  std::size_t skipped = 0;
};

CliResult<ImportCounts> import_text_archive(const std::filesystem::path& source, bool dry_run, bool verbose,
                                            const std::filesystem::path& output_dir);

// Runs the import, then prints its record on standard output and the count line on
// standard error.
CliResult<> print_import_summary(const std::filesystem::path& source, bool dry_run, bool verbose,
                                 const std::filesystem::path& output_dir);

}  // namespace orvane::cli
