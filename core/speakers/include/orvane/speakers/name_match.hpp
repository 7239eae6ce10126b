// Small text helpers shared by the roster, name correction and person identity code
// when they compare names from calendars, transcripts and settings.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::speakers::name_match {

// Full Unicode lower case, then accents of Latin-1 letters folded ("José ÑÚÑEZ" gives
// "jose nunez").
std::string lowercase_chars(std::string_view text);
// Canonical decomposition without combining marks, lower-cased: accents of every
// script disappear ("Zoë" gives "zoe").
std::string name_key(std::string_view text);
// Words of two or more letters that are not stop words, as written.
std::vector<std::string> name_tokens(std::span<const std::string> texts);
std::set<std::string> word_set(std::span<const std::string> texts);
void word_tokens(std::string_view text, std::set<std::string>& out);
bool is_unique_name(const std::map<std::string, std::size_t>& counts, std::string_view name);
// "<", ">", CR and LF become spaces; at most 80 characters are kept.
std::vector<std::string> prompt_safe_name(std::span<const std::string> texts);
std::string slug_words(std::string_view slug);
bool is_stop_word(std::string_view folded);

}  // namespace orvane::speakers::name_match
