// How the query commands (search, list, actions, research) show a meeting's intents
// and texts to a person: the owner label, the report form of an intent kind, report
// lines whose note-supplied texts cannot drive the terminal, where the JSON goes, and
// what a library nobody has added to yet says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/note/intent_kind.hpp"

namespace orvane::cli_app {

// `who`; "who (provenance: original)" when a confirmed or resolved name replaced a
// different original label. A `who` that names nobody (absent, "unassigned", "TBD":
// `note::markdown::is_unassigned`) is no owner: the label is empty, or "no owner
// (provenance: original)" when the original named someone.
std::string owner_label(const std::optional<std::string>& who, const std::optional<std::string>& who_original,
                        const std::optional<std::string>& who_provenance);
// The owner as the first fact of an intent's parenthesis: "@label, " for an owner,
// "label, " for no owner with an original, nothing at all for nobody.
std::string owner_part(const std::optional<std::string>& who, const std::optional<std::string>& who_original,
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

// Whether a query prints its JSON on standard output besides the report: when the user
// asked for it, or when standard output is not a terminal, so pipes and files get what
// they always got. A person at a terminal reads the report alone.
bool json_wanted(bool asked = false);

// Whether a search failure only says that the meetings folder is not there at all:
// nothing at its path, not even a link. That is a library nobody has added to yet.
// A path that is a file, a dangling link or out of reach stays a failure.
bool library_not_started(const std::filesystem::path& folder, const SearchError& error);
bool library_not_started(const std::filesystem::path& folder);
// Whether the meetings folder's path leads somewhere (links followed).
bool library_reachable(const std::filesystem::path& folder);
// The report lines for such a library: that nothing is there yet and how to add some.
std::string empty_library_lines(const std::filesystem::path& folder);
// The last of them: the commands that add meetings.
std::string adding_meetings_line();

}  // namespace orvane::cli_app
