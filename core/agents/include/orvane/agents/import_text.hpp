// The text archive import: a folder tree of plain-text and Markdown transcripts, each
// file one meeting note with a small front matter and its text as the transcript.
// Dates, titles and attendees come from the file itself; nothing is transcribed or
// summarized, and no existing note is ever replaced.
#pragma once

#include <filesystem>

#include "orvane/agents/import_note.hpp"

namespace orvane::agents::importers {

// Imports every candidate below `source` into `output_dir` (created when missing, also
// in a dry run, which writes no note). Each file's outcome goes to `observe`: a skip
// with its reason (links, FIFOs and devices among them, and a file whose note would
// be over the note ceiling), a note with what of its front matter was not taken. A
// failure to write a note ends the run, the notes written before it stay.
ImportResult<ImportCounts> import_text_archive(const std::filesystem::path& source, bool dry_run,
                                               const std::filesystem::path& output_dir,
                                               const ImportObserver& observe);

}  // namespace orvane::agents::importers
