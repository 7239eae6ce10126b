// How the query commands (search, actions, research) show a meeting's intents and
// texts to a person: the owner label, the report form of an intent kind, and report
// lines whose note-supplied texts cannot drive the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/note/intent_kind.hpp"

namespace orvane::cli {

// `who` or "unassigned"; "who (provenance: original)" when a confirmed or resolved name
// replaced a different original label.
std::string owner_label(const std::optional<std::string>& who, const std::optional<std::string>& who_original,
                        const std::optional<std::string>& who_provenance);

// "ActionItem", "Decision", "OpenQuestion", "Commitment".
std::string_view intent_kind_report_form(note::markdown::IntentKind kind);

// A text from a note (title, snippet, task, owner) as a report line shows it: control
// characters escaped, so a note cannot move the cursor or retitle the window. JSON
// output keeps the text as stored.
std::string shown(std::string_view text);
// A passage (a snippet) on one report line: its line breaks and tabs, with the white
// space around them, become one space; other controls are escaped.
std::string shown_passage(std::string_view text);

}  // namespace orvane::cli
