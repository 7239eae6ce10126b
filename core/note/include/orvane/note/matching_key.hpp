// The key by which an edited or regenerated item is matched with another: its words,
// cleaned of surrounding punctuation and lowercased, so that "Send the deck (draft)."
// and "send THE deck draft" name the same item.
#pragma once

#include <string>
#include <string_view>

namespace orvane::note::resummarize {

// Words split at Unicode white space; quotes, brackets, "!:;?" and the grave accent
// removed from either end of a word, "," and "." from its end only; full Unicode
// lowercase; empty words dropped; joined by single blanks.
std::string collapse_whitespace(std::string_view text);

}  // namespace orvane::note::resummarize
