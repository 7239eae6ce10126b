// Self-corrections and discourse-filler runs in one dictated line: "on monday,
// actually tuesday" keeps "on tuesday", "Well, I mean, let's start" keeps "let's
// start". Pure text rules; any sign of code, quotes, brackets or decimals leaves the
// line alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::dictation::dictation_disfluency {

// A maximal run of word characters: its lower-cased text and its byte range in the line.
struct WordToken {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Word characters are letters and digits (Unicode Alphabetic and Numeric), "'" and "’".
std::vector<WordToken> tokenize(std::string_view line);

// The line without its superseded words (trimmed), or the line unchanged when a guard
// holds. English markers always; Spanish ones only when `spanish` is set.
std::string remove_disfluencies(std::string_view line, bool spanish);

// True for the first token and for a token whose gap before it holds "!", "." or "?".
bool starts_clause(std::string_view line, const std::vector<WordToken>& tokens, std::size_t index);

// Only white space, ",", "-", "–" and "—" (an empty text is soft).
bool is_soft_separator(std::string_view text);

// The slice [start, end) opens with an uppercase letter and has more than one character.
bool is_capitalized_word(std::string_view line, std::size_t start, std::size_t end);

// A sentence-opening run such as "well, i mean, ": its byte range, up to the start of
// the token that follows it.
std::optional<std::pair<std::size_t, std::size_t>> find_discourse_run(std::string_view line,
                                                                       const std::vector<WordToken>& tokens);

}  // namespace orvane::dictation::dictation_disfluency
