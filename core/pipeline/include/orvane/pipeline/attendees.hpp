// Who attended and whom a note links to: attendee entries merged and normalised, the
// attendees name correction may treat as certain, and the people and project links of
// the front matter.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/account_sections.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::pipeline {

// A speaker label written as text, shown by the attribution that names it; none when the
// text is no label, or neither an attribution nor the text itself names it.
std::optional<std::string> speaker_label_display_name(std::string_view text,
                                                      std::span<const note::markdown::SpeakerAttribution> attributions,
                                                      bool mark_uncertain);

// One lower-cased key per person the entry names.
std::vector<std::string> attendee_name_keys(std::string_view entry);

// Both lists normalised, in first-seen order and form, repeats (ignoring case) dropped.
std::vector<std::string> merge_attendees(std::span<const std::string> first, std::span<const std::string> second);

// The candidates every one of whose people the calendar or a confident attribution
// supports, then the evidence names not yet listed.
std::vector<std::string> confirmed_attendees(std::span<const std::string> evidence,
                                             std::span<const std::string> candidates,
                                             std::span<const note::markdown::SpeakerAttribution> attributions);

// True when the candidate names the user: its slug matches the configured name or an
// alias (a lone first name matches the full name); an empty slug never does.
bool is_own_identity(std::string_view candidate, const config::IdentityConfig& identity);

struct EntitySources {
  std::string_view title;
  std::optional<std::string_view> context;
  std::span<const std::string> attendees;
  std::span<const note::markdown::ActionItem> action_items;
  std::span<const note::markdown::Decision> decisions;
  std::span<const note::markdown::Intent> intents;
  std::span<const std::string> topics;  // extra project labels (the note's tags)
  const config::IdentityConfig* identity = nullptr;
};

// People (without repeats of the user under an alias) and projects, each in slug order.
note::markdown::EntityLinks build_entity_links(const EntitySources& sources);

}  // namespace orvane::pipeline
