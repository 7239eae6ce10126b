// The space suggested for a saved meeting that is in no space yet: the store and every
// assigned note are read afresh on each call, nothing is kept and nothing is written.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/calendar/space_suggestions.hpp"

namespace orvane::calendar_notes::meeting_spaces {

using calendar::meeting_spaces::SpacesError;
using calendar::meeting_spaces::SpaceSuggestion;

// Nothing when the store has no spaces, the meeting is already in one, its note gives no
// signals, no space stands out, or the best space was dismissed for it. The errors are
// those of the meeting's key and of loading the store.
std::expected<std::optional<SpaceSuggestion>, SpacesError> suggest(const std::filesystem::path& meetings_dir,
                                                                   const std::filesystem::path& meeting_path);

}  // namespace orvane::calendar_notes::meeting_spaces
