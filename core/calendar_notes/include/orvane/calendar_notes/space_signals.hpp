// The signals of one saved meeting note for the space suggestions: its title, its
// attendees, the start of its body and its calendar series. Runs on every assigned note
// per suggestion, so it reads only regular files within the note size cap.
#pragma once

#include <filesystem>
#include <optional>

#include "orvane/calendar/space_terms.hpp"

namespace orvane::calendar_notes::meeting_spaces {

using calendar::meeting_spaces::MeetingSignals;

// Nothing when the note is not a regular file (links are not followed), is larger than
// a note may be, is not UTF-8 or has no front matter; never an error.
std::optional<MeetingSignals> read_signals(const std::filesystem::path& note_path);

}  // namespace orvane::calendar_notes::meeting_spaces
