// The one text test of the evaluation's scoring and of its scripted model: whether a
// needle occurs in a haystack once both are lowercased and their white space collapsed.
#pragma once

#include <string>
#include <string_view>

namespace orvane::copilot_eval {

// Full Unicode lowercase, words split on white space and joined by single spaces.
std::string normalize_text(std::string_view text);
// An empty needle is contained in everything.
bool normalized_contains(std::string_view haystack, std::string_view needle);

}  // namespace orvane::copilot_eval
