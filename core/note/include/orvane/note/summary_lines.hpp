// The grammars of a summary's lines once their source markers are off: "@owner: task"
// with its due phrase, a decision's topic, a label's topic key. Summaries, importers
// and section edits read lines through these, so an edited item reads as a new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::note {

// An action-item line: "@Dana: send the deck by Friday" gives Dana, the whole task
// (the due phrase stays in it) and "Friday". No owner is "unassigned"; "@: x" gives an
// empty owner, "@Dana send" none.
struct ActionLine {
  std::string assignee;
  std::string task;
  std::optional<std::string> due;
  bool operator==(const ActionLine&) const = default;
};
ActionLine parse_action_line(std::string_view text);

// The owner of an open question or commitment line: "@Dana: x" gives Dana and "x";
// an empty owner is none.
std::pair<std::optional<std::string>, std::string> split_owner(std::string_view text);

// The text after the word "by" (after a space or "(": " by ", "(by ") else after "due ":
// its leading run of letters, digits, spaces and "-", trimmed; none when empty.
std::optional<std::string> due_phrase(std::string_view text);

// Up to four lower-cased words that are not stop words; none when there are none or
// they read as a task.
std::optional<std::string> decision_topic(std::string_view decision);

// Up to four lower-cased words of a label without filler words, for project links and tags.
std::string topic_key(std::string_view label);

}  // namespace orvane::note
