// Three pure text helpers the people graph uses while it reads the corpus: repairing
// front-matter lines of a note whose front matter failed to parse (so that a second
// parse of the lines joined with "\n" can succeed), title-casing speaker names, and the
// names of an alias cluster's members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::graph {

// One alias-cluster candidate as the graph reads it ("SELECT slug, name, meeting_count
// FROM people ORDER BY slug").
struct AliasCandidate {
  std::string slug;
  std::string name;
  std::int64_t meeting_count = 0;
  bool operator==(const AliasCandidate&) const = default;
};

// One entry per line of `text` (split at "\n", a "\r" before it dropped, no empty line
// after a final "\n"), each repaired by the first rule that applies:
// - "date:" with a zone-less date-time (a T, no "+" or "Z", at most two "-") gains
//   `offset_suffix` (the local offset, "+02:00"), inside the quotes of a quoted one,
//   and loses its indentation;
// - "people:" with a "[" becomes one bracketed list of trimmed, non-empty items;
// - "due:" with free text not starting with a digit (and no double quote) is quoted,
//   its backslashes doubled.
// Any other line is returned unchanged.
std::vector<std::string> repair_front_matter_lines(std::string_view text, std::string_view offset_suffix);

// The words of `text` (split at runs of Unicode white space), a word written all in
// lower case with its first character's full upper-case mapping ("ßen" gives "SSen"),
// a word holding a capital as it is written ("McDonald", "SPEAKER_1").
std::vector<std::string> title_case_words(std::string_view text);

// The name of the candidate at each position, in order, duplicates included.
std::vector<std::string> cluster_member_names(std::span<const std::size_t> member_positions,
                                              std::span<const AliasCandidate> people);

}  // namespace orvane::graph
