// The people and organisations of a meeting's calendar invitees, as reference data for
// model prompts: the summary and speaker-mapping prompts embed its block, which says in
// as many words that an invitation is not proof of who spoke.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/speakers/name_forms.hpp"

namespace orvane::speakers::roster {

// The calendar roster. Named CalendarRoster while the settings record still carries an
// empty stand-in under the calendar-roster name.
struct CalendarRoster {
  std::vector<std::string> people;
  std::vector<std::string> organizations;

  static CalendarRoster from_attendees(std::span<const std::string> attendees);
  std::optional<std::string> prompt_block() const;
  bool operator==(const CalendarRoster&) const = default;
};

// The name part of one invitee text and its trailing parenthesised part, if any.
std::pair<std::string, std::optional<std::string>> split_invitee(std::string_view text);

// Numbered speaker and guest labels ("SPEAKER_2", "Speaker 3", "spk2", "guest").
bool is_generic_speaker_label(std::string_view label);

// "<", ">" and line breaks become spaces; at most 80 characters.
std::string prompt_safe_value(std::string_view value);

// First names of the first 32 people and their usual short forms (Lucas: Luqui);
// folded_key, push_unique_name and is_name_candidate come with the name forms.
std::vector<std::string> spoken_name_forms(const CalendarRoster& roster);

}  // namespace orvane::speakers::roster
