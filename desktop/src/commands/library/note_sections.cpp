// Sections of a note body, headings localized for the language the note is written in.
#include "orvane/desktop/note_sections.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/transcribe/language_detect.hpp"

namespace orvane::desktop::commands {

std::vector<NoteSection> localized_headings(std::string_view markdown) {
  std::vector<NoteSection> sections;
  std::string lines;  // of the open section, each ended by a line feed
  const auto finish = [&] {
    if (!sections.empty()) sections.back().body = std::string(base::text::trim_white_space(lines));
    lines.clear();
  };
  for (std::size_t at = 0; at <= markdown.size();) {
    const std::size_t lf = markdown.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? markdown.size() : lf;
    std::string_view line = markdown.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > 2 && line.starts_with("## ")) {
      finish();
      std::string heading(base::text::trim_white_space(line.substr(3)));
      sections.push_back({heading, heading, {}});
    } else if (!sections.empty()) {
      lines += line;
      lines += '\n';
    }
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  finish();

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

}  // namespace orvane::desktop::commands
