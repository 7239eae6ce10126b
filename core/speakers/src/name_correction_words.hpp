// The embedded word list of name correction.
#pragma once

#include <string_view>

namespace orvane::speakers::name_correction {

// 793 lower-case words, each followed by a line feed.
extern const std::string_view common_english_words_text;

}  // namespace orvane::speakers::name_correction
