// What makes a note the meeting it is, whatever its file is called: the front matter
// facts no rename, move, new title, edit or regeneration changes. Meeting ids, links and
// the speaker confirmations that follow a renamed note all stand on this one rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::note::markdown {

// The note's identity facts as one text, each followed by a zero byte: its date, capture
// time, type, source, source id and import origin (`imported_from`), top-level keys read
// as `extract_field` reads them; a date or capture time written with an offset as its
// instant in UTC, so one written again in another offset is the same. Two notes of one
// date tell apart by how they were made: a capture by its time, an import by the record
// or file it came from. None when the front matter has no date.
std::optional<std::string> note_identity_facts(std::string_view note_text);

// What a note and a copy of it (made in a file manager or by a sync tool, before
// either changed) hold alike, whatever id each was given since: a digest of its text
// without its top-level `meeting_id` line. Two notes that give one are one meeting,
// counted once.
std::string copy_identity(std::string_view note_text);

// The block's top-level lines (none indented, none an item or a comment), as written:
// what the note itself says, never a nested record's key of the same name.
std::string top_level_lines(std::string_view block);

}  // namespace orvane::note::markdown
