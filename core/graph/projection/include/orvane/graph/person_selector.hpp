// Names a person of the projection by free text: the words rule that names, aliases
// and commitment keys are compared by, and the selector that turns a request's text
// into at most one row of `people`, refusing a text that fits two people.
#pragma once

#include <string>
#include <string_view>

namespace orvane::graph {

// The words of `text` (split at Unicode white space) joined by one space and lowercased
// with Unicode's full mapping: " Zod\tRUIZ " gives "zod ruiz". Bytes that are not UTF-8
// become U+FFFD first.
std::string normalize_words(std::string_view text);

}  // namespace orvane::graph
