// An imported meeting as a note of the library: its tags, its front matter, the
// structured sections drawn from the export's summary, and a body that says where the
// text came from, with the imported text's headings moved below the note's own
// sections. Nothing here reads or writes files; the language guess and the local time
// zone are the only outside services.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/structured_summary.hpp"

namespace orvane::agents_import {

struct ImportedMeeting;

// The language code guessed from the transcript (else the summary); the notes are
// never asked.
std::optional<std::string> language_guess(const ImportedMeeting& meeting);

// "language:<code>" from the transcript (else the summary), then "title-needs-review".
std::vector<std::string> import_tags(const ImportedMeeting& meeting);
// The same with the language guessed already: the guess reads the whole transcript.
std::vector<std::string> import_tags(const ImportedMeeting& meeting, const std::optional<std::string>& language);

// The export's summary read into a structured summary with the guessed language.
std::optional<note::StructuredSummary> structured_summary(const ImportedMeeting& meeting);
std::optional<note::StructuredSummary> structured_summary(const ImportedMeeting& meeting,
                                                          const std::optional<std::string>& language);

// "## Summary" with the key points, then the decisions, action items and questions.
std::string render_structured_sections(const note::StructuredSummary& summary);

// The italic sentence that says which app wrote the text and what was done to it.
std::string provenance_line(const ImportedMeeting& meeting, bool organized);

// Headings of 1 to 6 "#" moved two levels down (six at most); inside a fence a line
// starting with "#" gets a space in front.
std::string demote_headings(std::string_view text);

// Transcript lines unchanged but for a space in front of one starting with "#".
std::string transcript_lines(std::string_view text);

std::string render_body(const ImportedMeeting& meeting);

// `imported_at` is one value for a whole apply run.
note::markdown::Frontmatter frontmatter_for(const ImportedMeeting& meeting,
                                            const base::timefmt::DateTime& imported_at);

}  // namespace orvane::agents_import
