// Exported notes (headings, bullets, numbered lines, links in a Markdown-like shape)
// read into the summarizer's structured summary, so an imported meeting is rendered and
// indexed like a recorded one: action, decision and question sections give their lists,
// every other section a topic. Pure text: nothing here reads files or keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/structured_summary.hpp"

namespace orvane::agents_import::structure {

// The lines before the first top-level heading are the preamble.
enum class SectionKind { Preamble, General, Action, Decision, Question };

struct NoteChild {
  std::string text;
  bool bullet = false;  // a bullet line; otherwise an indented plain line (a paragraph)

  bool operator==(const NoteChild&) const = default;
};

struct NoteItem {
  std::string text;
  std::vector<NoteChild> children;

  bool operator==(const NoteItem&) const = default;
};

struct NoteSection {
  std::string title;  // empty for the preamble
  SectionKind kind = SectionKind::Preamble;
  std::vector<NoteItem> items;

  bool operator==(const NoteSection&) const = default;
};

struct Heading {
  int level = 1;  // 1 to 6
  std::string text;

  bool operator==(const Heading&) const = default;
};

struct OwnedTask {
  std::optional<std::string> owner;
  std::string task;

  bool operator==(const OwnedTask&) const = default;
};

// An ATX heading of one to six "#" and a space, its closing "#" run dropped.
std::optional<Heading> parse_heading(std::string_view line);

// Without bold markers, links reduced to their text, punctuation escapes resolved, collapsed.
std::string clean_inline(std::string_view text);

// "@Ana: send the deck" or "Send the deck (Ana)": the owner and the task.
OwnedTask split_owner(std::string_view text);

// The lines a decision or open-question item gives.
std::vector<std::string> item_lines(const NoteItem& item);

// The lines an action item gives, "@Owner: task" where an owner is named.
std::vector<std::string> action_item_lines(const NoteItem& item);

// Decisions, action items, open questions, key points and topics; none when the notes
// have neither a heading nor a bullet line, or nothing to put in any list.
std::optional<note::StructuredSummary> summary_from_notes(std::string_view notes);

// The title of the first topic that has one.
std::optional<std::string> first_topic_title(std::string_view notes);

}  // namespace orvane::agents_import::structure
