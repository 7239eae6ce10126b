// The word views the polish planning and reply checks share: white-space pieces, pieces
// trimmed of punctuation, and their lower-cased forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::dictation::polish_words {

// The text's pieces between runs of Unicode white space.
std::vector<std::string_view> pieces(std::string_view text);

// `piece` without the characters at either end that are neither alphabetic nor numeric.
std::string_view trim_non_alphanumeric(std::string_view piece);

// Each piece trimmed and lower-cased; a piece of punctuation only gives an empty word.
std::vector<std::string> check_words(std::string_view text);

// The check words without the empty ones.
std::vector<std::string> comparison_words(std::string_view text);

bool has_digit(std::string_view word);

std::size_t code_points(std::string_view text);

bool contains(const std::vector<std::string_view>& list, std::string_view word);

}  // namespace orvane::dictation::polish_words
