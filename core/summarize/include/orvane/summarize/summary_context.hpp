// What a summary request knows besides the settings: the meeting's summary template and
// the per-meeting prompt context (the calendar roster's, the user's notes' and the
// vocabulary's prompt blocks, already worded).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/notes/templates.hpp"

namespace orvane::summarize {

// The summary template chosen for a meeting.
using SummaryTemplate = notes::templates::Template;

// The per-meeting context the prompt builders add after the base prompt.
struct PromptContext {
  std::optional<std::string> roster_block;       // the calendar roster, fenced as data
  std::optional<std::string> notes_shape_block;  // the user's headings, [before] and timed notes
  bool notes_have_headings = false;
  std::optional<std::string> vocabulary_block;  // the user's vocabulary for this meeting
};

}  // namespace orvane::summarize
