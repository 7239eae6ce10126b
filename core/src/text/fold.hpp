// Unicode full case folding, for comparing user texts "ignoring letter case".
#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// The case-folded form of UTF-8 text ("Straße" and "STRASSE" fold alike); invalid
// sequences are replaced by U+FFFD first.
std::string fold_case(std::string_view s);
// Unicode's full lower-case mapping, independent of locale ("İ" becomes "i̇").
std::string lower_case(std::string_view s);

}  // namespace orvane::text
