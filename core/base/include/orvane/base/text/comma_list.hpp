// A setting or option given as one comma-separated text, read into its pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::base::text {

// Pieces between commas, white space trimmed, blank pieces dropped, in order.
std::vector<std::string> split_comma_list(std::string_view value);

}  // namespace orvane::base::text
