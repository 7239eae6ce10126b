// Guards against a language model's chatter: whether a proposed title talks about the
// task instead of naming the meeting, how a model's title answer is cleaned, and whether
// a phrase reads as a to-do item rather than a topic.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::note {

bool looks_like_instruction_echo(std::string_view candidate);

// The first non-blank line without a "Title:" label, quotes or trailing full stop; may be empty.
std::string sanitize_llm_title_candidate(std::string_view answer);

// `source` is the text the phrase was taken from (a decision's whole text), when any.
bool reads_as_task(std::string_view phrase, std::optional<std::string_view> source = std::nullopt);

// The label of a project link or a decision topic read as an action ("send the deck").
inline bool looks_like_action_phrase(std::string_view phrase, std::optional<std::string_view> context = std::nullopt) {
  return reads_as_task(phrase, context);
}

}  // namespace orvane::note
