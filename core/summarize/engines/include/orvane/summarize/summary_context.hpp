// What a summary request knows besides the settings: the meeting's summary template and
// the per-meeting prompt context. The template, the calendar roster, the user's notes
// shape and the vocabulary belong to other subsystems; their callers hand in what the
// prompts need of them (their prompt blocks, already worded), so this library stays
// below them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/summarize/structured_summary.hpp"

namespace orvane::summarize {

struct TemplateSectionInfo {
  std::string title;
  SectionFormat format = SectionFormat::List;
};

// The summary template chosen for a meeting, as the summary engines read it.
struct SummaryTemplate {
  std::optional<std::string> language;
  std::vector<TemplateSectionInfo> sections;
  // The block asking for the template's sections in a language; none without sections.
  std::function<std::optional<std::string>(std::string_view language)> sections_prompt_block;
  // The prompt with the template's additional instructions added.
  std::function<std::string(std::string prompt)> compose_additional_instructions;
};

// The per-meeting context the prompt builders add after the base prompt.
struct PromptContext {
  std::optional<std::string> roster_block;       // the calendar roster, fenced as data
  std::optional<std::string> notes_shape_block;  // the user's headings, [before] and timed notes
  bool notes_have_headings = false;
  std::optional<std::string> vocabulary_block;  // the user's vocabulary for this meeting
};

}  // namespace orvane::summarize
