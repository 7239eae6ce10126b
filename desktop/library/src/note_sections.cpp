// Sections of a note body, headings localized for the language the note is written in.
#include "orvane/desktop_library/note_sections.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/transcribe/language_detect.hpp"

namespace orvane::desktop_library::commands {

std::vector<NoteSection> localized_headings(std::string_view markdown) {
  // The note's own heading scan, so a "## " inside a code block opens no section here
  // either.
  const std::vector<note::markdown::H2Heading> headings = note::markdown::scan_h2_headings(markdown);
  std::vector<NoteSection> sections;
  sections.reserve(headings.size());
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const std::size_t end = i + 1 < headings.size() ? headings[i + 1].heading_start : markdown.size();
    std::string body;
    for (std::string_view line : base::text::lines(markdown.substr(headings[i].body_start, end - headings[i].body_start))) {
      body += line;
      body += '\n';
    }
    sections.push_back({headings[i].name, headings[i].name, std::string(base::text::trim_white_space(body))});
  }

  std::string spoken;
  for (const NoteSection& s : sections) {
    if (base::text::equals_ignore_ascii_case(s.heading, "transcript")) continue;
    if (!spoken.empty()) spoken += '\n';
    spoken += s.body;
  }
  if (const auto language = transcribe::language_detect::detect(spoken))
    for (NoteSection& s : sections)
      if (auto localized = transcribe::language_detect::localized_heading(s.heading, *language))
        s.display_heading = std::move(*localized);
  return sections;
}

}  // namespace orvane::desktop_library::commands
