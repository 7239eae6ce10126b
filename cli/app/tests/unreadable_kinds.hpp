// The three kinds of file of the meetings folder no reader takes as a note, and the
// warning a reader gives as it leaves one out: shared by the readers' table tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/text/shell.hpp"

namespace orvane::cli_app::testing::unreadable {

inline constexpr std::string_view good_note =
    "---\ntitle: Budget\ntype: meeting\ndate: 2026-03-16T09:00:00+00:00\nattendees: [Ana Ruiz]\n"
    "action_items:\n- {assignee: Ana Ruiz, task: Send deck, status: open}\n---\n\n## Summary\n\nBudget talk.\n";

// The three kinds, each a note every reader would have taken but for its fault.
struct Kind {
  std::string name, text, fault;
};
inline const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"Latin-1",
       "---\ntitle: Caf\xe9 budget\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees: [Ana Ruiz]\n"
       "action_items:\n- {assignee: Ana Ruiz, task: Book room, status: open}\n---\n\nBudget.\n",
       "it is not UTF-8 text"},
      {"unclosed",
       "---\ntitle: Unclosed budget\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees: [Ana Ruiz]\n\n"
       "Budget.\n",
       "its front matter has no closing `---`"},
      {"none", "Budget words written by hand with Ana Ruiz\n", "it has no front matter"},
  };
  return all;
}

inline std::string warning(const std::filesystem::path& note, const Kind& kind) {
  return note.native() + ": " + kind.fault + ", so it is left out; repair it, or remove the note with `pellum delete " +
         base::text::shell_quote(note.native()) + " --force`";
}

}  // namespace orvane::cli_app::testing::unreadable
