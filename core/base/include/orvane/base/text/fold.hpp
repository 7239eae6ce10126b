// Unicode case mappings: full case folding, for comparing user texts "ignoring letter
// case", and the full lowercase mapping, for words compared against lowercase lists.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base::text {

// The case-folded form of UTF-8 text ("Straße" and "STRASSE" fold alike); invalid
// sequences are replaced by U+FFFD first.
std::string fold_case(std::string_view s);

// Unicode's full lowercase mapping without a locale ("ÉTÉ" gives "été", "İ" gives
// "i̇"); invalid sequences are replaced by U+FFFD first.
std::string to_lower(std::string_view s);

// Canonically decomposed, every combining mark removed, lower-cased: "José" and "jose"
// give the same text. The key names, figures and words are compared by.
std::string fold_marks(std::string_view s);

}  // namespace orvane::base::text
