// What Pellum last wrote in a note's generated sections, so that a section whose text
// is no longer that is the user's, wherever they edited it (in Pellum, where
// `edited_sections` names it, or in another editor). Each writer of those sections
// records a digest of each section's text in the front matter key
// "generated_sections" (a mapping of section name to digest), which rides beside the
// record's own keys as one it carries, so every later rewrite keeps it as it stands.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/frontmatter.hpp"

namespace orvane::note::markdown {

// The generated sections, in the only order they are ever handled.
inline constexpr std::string_view generated_section_names[] = {"Summary", "Decisions", "Action Items",
                                                               "Open Questions", "Commitments"};
inline constexpr std::string_view generated_sections_key = "generated_sections";

using SectionDigests = std::map<std::string, std::string, std::less<>>;

// The digest of the generated sections `body` holds (a section heading twice is not
// one Pellum wrote, and is left out), each over its text without trailing blanks.
SectionDigests generated_section_digests(std::string_view body);

// The digests the front matter records; none when it records none or the key does not
// read as a mapping of texts.
SectionDigests recorded_section_digests(const Frontmatter& fm);
// Records `digests` in place of what the front matter recorded; no key when empty.
void record_section_digests(Frontmatter& fm, const SectionDigests& digests);

// The generated sections of `body` that are the user's, in the order above: those
// `edited_sections` names, those whose text differs from the one recorded as written,
// and those with no record, unless the note records none and Pellum made it (a
// recording, a processed or imported note written before records were kept), when a
// section is the user's only by `edited_sections`. A note written by hand with its own
// Summary keeps it through a regeneration.
std::vector<std::string> user_edited_sections(const Frontmatter& fm, std::string_view body);

}  // namespace orvane::note::markdown
