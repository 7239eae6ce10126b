// The one space a meeting that is in no space fits best, with up to two short reasons:
// six signals (calendar series, title, people, mentions, description, similar title)
// scored per space, and nothing unless the best space clearly stands out. Computed on
// demand, never stored; this is the pure scoring, the note reading sits above the note.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/calendar/space_terms.hpp"

namespace orvane::calendar::meeting_spaces {

struct SpaceSuggestion {
  std::string space_id;
  std::string space_name;
  double score = 0;                  // rounded to one decimal
  std::vector<std::string> reasons;  // one or two, strongest first

  bool operator==(const SpaceSuggestion&) const = default;
};

// One space of the store with the signals of the meetings assigned to it.
struct SpaceEvidence {
  std::reference_wrapper<const Space> space;
  std::vector<MeetingSignals> meetings;
};

// The best space is offered only from this score on, and only this far ahead of the next.
inline constexpr double suggestion_gate = 3.0;
inline constexpr double suggestion_margin = 1.5;

// The suggestion for a meeting against every space, in the store's order. Reads no file.
std::optional<SpaceSuggestion> suggest_from(const MeetingSignals& meeting, const std::vector<SpaceEvidence>& evidence);

}  // namespace orvane::calendar::meeting_spaces
