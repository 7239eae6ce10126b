// A meeting's shareable text in five fixed sections, from its Markdown body and front
// matter: the one renderer every feature that hands a meeting to someone else uses.
// Headings are recognised in English and Spanish, any case, with or without accents;
// what is not recognised is kept as notes.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "orvane/note/frontmatter.hpp"

namespace orvane::agents::pellum_mcp {

// The sections in reading order.
inline constexpr std::array<std::string_view, 5> section_names = {"summary", "decisions", "action_items", "notes",
                                                                  "transcript"};

// "Summary", "Decisions", "Action items", "Notes", and "Transcript" for anything else.
std::string_view section_heading(std::string_view section);

// Section name to text ("\n" line ends, no trailing line feed); a section with no
// text is absent. The front matter's decisions and action items, when it has any,
// replace the body's sections of those names.
std::map<std::string, std::string> meeting_content(std::string_view body, const note::markdown::Frontmatter& fm);

}  // namespace orvane::agents::pellum_mcp
