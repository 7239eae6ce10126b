// The forms in which a meeting's people are likely to be addressed aloud: first names
// and their usual short forms (Sebastian: Seba). Decode hints and the roster block of
// model prompts both offer them, so the word rules they rest on live here, below both.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::speakers::roster {

// Canonical decomposition, combining marks removed, lower-cased: José and jose meet.
std::string folded_key(std::string_view text);

// Appends the cleaned text unless an entry with the same folded key is there.
void push_unique_name(std::vector<std::string>& list, std::string_view text);

// True for a folded word that only ever opens a sentence ("okay", "thanks"), never a name.
bool is_name_stop_word(std::string_view folded);

// False when the first word of the text only ever opens a sentence ("Okay", "Thanks").
bool is_name_candidate(std::string_view text);

}  // namespace orvane::speakers::roster

namespace orvane::speakers {

// Short forms of the given names among the first 32 names ("Tomás Ruiz" gives "Tomi").
std::vector<std::string> nickname_hints(std::span<const std::string> names);

// The first names of the first 32 people, each followed by its short form if it has
// one, unique by folded key.
std::vector<std::string> spoken_name_forms(std::span<const std::string> people);

}  // namespace orvane::speakers
