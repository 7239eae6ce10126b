// The kinds of entry of the meetings folder, one for each way the code says a file is no
// note (`note::markdown::every_fault`) and the note with a byte-order mark every reader
// takes, and the warning a reader gives as it leaves one out: shared by the readers'
// table tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/text/controls.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/left_out.hpp"

namespace orvane::cli_app::testing::unreadable {

namespace fs = std::filesystem;
using note::markdown::Fault;

inline constexpr std::string_view good_note =
    "---\ntitle: Budget\ntype: meeting\ndate: 2026-03-16T09:00:00+00:00\nattendees: [Ana Ruiz]\n"
    "action_items:\n- {assignee: Ana Ruiz, task: Send deck, status: open}\n---\n\n## Summary\n\nBudget talk.\n";

// A note every reader would take but for what the kind does to it.
inline constexpr std::string_view other_note =
    "---\ntitle: Budget review\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees: [Ana Ruiz]\n"
    "action_items:\n- {assignee: Ana Ruiz, task: Book room, status: open}\n---\n\nBudget.\n";

inline void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Kind {
  std::string name;
  std::optional<Fault> code;  // none for the kind every reader takes
  std::string fault;          // what the readers say of it
  std::string detail;         // the front matter reader's words, for that fault
  // Makes the entry in the meetings folder (`beside` is a folder outside it) and gives
  // its path; the kind every reader takes rewrites the good note and gives none.
  std::function<std::optional<fs::path>(const fs::path& meetings, const fs::path& beside)> make;
};

inline fs::path usual_name(const fs::path& meetings) { return meetings / "2026-03-17-budget-review.md"; }

inline std::optional<fs::path> written(const fs::path& path, std::string_view text) {
  write(path, text);
  return path;
}

inline const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"Latin-1", Fault::NotUtf8, "it is not UTF-8 text", "",
       [](const fs::path& m, const fs::path&) {
         return written(usual_name(m),
                        "---\ntitle: Caf\xe9 budget\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees: [Ana Ruiz]\n"
                        "action_items:\n- {assignee: Ana Ruiz, task: Book room, status: open}\n---\n\nBudget.\n");
       }},
      {"UTF-16", Fault::Utf16, "it is UTF-16 text, not UTF-8", "",
       [](const fs::path& m, const fs::path&) {
         std::string utf16 = "\xFF\xFE";
         for (char c : other_note) utf16 += {c, '\0'};
         return written(usual_name(m), utf16);
       }},
      {"unclosed", Fault::Unclosed, "its front matter has no closing `---`", "",
       [](const fs::path& m, const fs::path&) {
         return written(usual_name(m), "---\ntitle: Unclosed budget\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n"
                                       "attendees: [Ana Ruiz]\n\nBudget.\n");
       }},
      {"none", Fault::NoFrontmatter, "it has no front matter", "",
       [](const fs::path& m, const fs::path&) { return written(usual_name(m), "Budget words written by hand with Ana Ruiz\n"); }},
      {"front matter that does not read", Fault::FrontmatterUnread, "its front matter does not read",
       "while scanning a quoted scalar found unexpected end of stream at line 6 column 1",
       [](const fs::path& m, const fs::path&) {
         return written(usual_name(m), "---\ntitle: \"Unclosed quote\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n"
                                       "attendees: [Ana Ruiz]\n---\n\nBudget.\n");
       }},
      {"link", Fault::Link, "it is a symbolic link, which readers do not follow", "",
       [](const fs::path& m, const fs::path& beside) -> std::optional<fs::path> {
         write(beside / "elsewhere.md", other_note);
         fs::create_symlink(beside / "elsewhere.md", usual_name(m));
         return usual_name(m);
       }},
      {"FIFO", Fault::NotAFile, "it is a FIFO, not a file", "",
       [](const fs::path& m, const fs::path&) -> std::optional<fs::path> {
         if (::mkfifo(usual_name(m).c_str(), 0600) != 0) return std::nullopt;
         return usual_name(m);
       }},
      {"hard link", Fault::HardLinks, "it has 2 names (hard links), and a note is read only from a file of its own", "",
       [](const fs::path& m, const fs::path& beside) -> std::optional<fs::path> {
         write(beside / "other-name.md", other_note);
         fs::create_hard_link(beside / "other-name.md", usual_name(m));
         return usual_name(m);
       }},
      {"too large", Fault::TooLarge, "it is larger than 16 MiB, the most a note may hold", "",
       [](const fs::path& m, const fs::path&) {
         auto made = written(usual_name(m), other_note);
         fs::resize_file(*made, note::markdown::note_size_ceiling + 1);
         return made;
       }},
      {"name not UTF-8", Fault::NameNotUtf8, "its name is not UTF-8", "",
       [](const fs::path& m, const fs::path&) { return written(m / "2026-03-17-caf\xe9.md", other_note); }},
      {"byte-order mark", std::nullopt, "", "",
       [](const fs::path& m, const fs::path&) -> std::optional<fs::path> {
         write(m / "2026-03-16-budget.md", "\xEF\xBB\xBF" + std::string(good_note));
         return std::nullopt;
       }},
  };
  return all;
}

// The ways out a reader gives, as the user reads them: the command quoted for a shell.
inline std::string ways_out(const fs::path& note, const Kind& kind, std::string_view it) {
  const std::string remove = "`pellum delete " + base::text::shell_quote(note.native()) + " --force`";
  switch (*kind.code) {
    case Fault::Link: return "put the note itself in its place, or remove the link with " + remove;
    case Fault::NotAFile: return "remove it with " + remove;
    case Fault::HardLinks: {
      const std::string at = base::text::shell_quote(note.native()), copy = base::text::shell_quote(note.native() + ".pellum-copy");
      return "give it a file of its own with `cp -p -- " + at + " " + copy + " && mv -- " + copy + " " + at + "`";
    }
    case Fault::NameNotUtf8:
      return "rename it, for example with `mv -n -- " + base::text::shell_quote(note.native()) + " " +
             base::text::shell_quote((note.parent_path() / "2026-03-17-café.md").native()) + "`";
    default: return "repair it, or remove " + std::string(it) + " with " + remove;
  }
}

inline std::string said(const fs::path& note, const Kind& kind) {
  return base::text::escape_controls(note.native()) + ": " + kind.fault;
}

// What a reader that passes over the entry says.
inline std::string warning(const fs::path& note, const Kind& kind) {
  return said(note, kind) + ", so it is left out" + (kind.detail.empty() ? "" : " (" + kind.detail + ")") + "; " +
         ways_out(note, kind, "the note");
}

// What a command asked for that one entry says.
inline std::string refusal(const fs::path& note, const Kind& kind) {
  return said(note, kind) + (kind.detail.empty() ? "" : " (" + kind.detail + ")") + "; " + ways_out(note, kind, "it");
}

}  // namespace orvane::cli_app::testing::unreadable
