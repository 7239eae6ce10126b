// The structure step every road shares (and re-summarization, over the saved note):
// the summary's items with speaker labels replaced by the attributed names, assignees
// withheld when the speaker labels cannot be trusted, and the note's people and
// project links.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::pipeline {

struct Withheld {
  std::vector<note::markdown::ActionItem> action_items;
  std::vector<note::markdown::Intent> intents;
  std::optional<note::markdown::ProcessingWarning> warning;
};

// The speaker stage's rule for withholding assignees when its labels collapsed, bound
// by the caller to the diarization state and the label and speaker counts. Unset:
// nothing is withheld.
using WithholdAssignees =
    std::function<Withheld(std::vector<note::markdown::ActionItem>, std::vector<note::markdown::Intent>)>;

struct StructureInput {
  std::string_view title;
  std::optional<std::string_view> extraction_text;
  const config::Config& config;
  std::span<const note::markdown::SpeakerAttribution> attributions;
  std::span<const std::string> attendees;
  std::span<const std::string> tags;
  std::vector<note::markdown::ActionItem> action_items;
  std::vector<note::markdown::Decision> decisions;
  std::vector<note::markdown::Intent> intents;
  WithholdAssignees withhold;
};

struct StructureOutcome {
  std::vector<note::markdown::ActionItem> action_items;
  std::vector<note::markdown::Intent> intents;
  std::vector<note::markdown::Decision> decisions;
  std::optional<note::markdown::ProcessingWarning> withheld;
  note::markdown::EntityLinks entities;
  std::vector<std::string> people;
};

StructureOutcome structure_items(StructureInput input);

}  // namespace orvane::pipeline
