// Small text rules the title and structure readers share: collapsing white space,
// leading white space, scalar-wise walks and the letter classes names are judged by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agents_import::detail {

// Split at white space and joined with single spaces (so also trimmed).
std::string collapse(std::string_view text);

// The lines at LF, a CR just before an LF dropped; the text after the last LF is a
// line too, so joining them with LF gives the text back.
std::vector<std::string_view> split_lf(std::string_view text);

// `text` without white space at its end.
std::string_view trim_end(std::string_view text);

// Bytes of white space at the start of `text`.
std::size_t leading_white_space(std::string_view text);

// The first `count` characters of `text` (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

// Unicode's Uppercase property for the first character; false for an empty text.
bool starts_uppercase(std::string_view text);

// Unicode's Alphabetic property.
bool is_letter(char32_t c);

}  // namespace orvane::agents_import::detail
