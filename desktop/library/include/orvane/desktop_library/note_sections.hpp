// A note's "## " sections with their headings in the note's own language, as the
// meeting view, the artifacts and the section paste read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop_library::commands {

struct NoteSection {
  std::string heading;          // as written, without "## ", trimmed
  std::string display_heading;  // localized when a translation is known, else the heading
  std::string body;             // its lines joined with line feeds, trimmed
  bool operator==(const NoteSection&) const = default;
};

// Lines before the first heading belong to no section; "### " opens none. The language
// is detected from every section but the transcript. Never fails.
std::vector<NoteSection> localized_headings(std::string_view markdown);

}  // namespace orvane::desktop_library::commands
