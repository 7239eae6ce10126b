// The version a `pellum --version` prints, read from its output, and how the install
// report compares it with the running program's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop_setup::cli_setup {

// The first word of the output that is three runs of digits joined by two dots, its
// leading "v"s dropped; none without such a word.
std::optional<std::string> parse_version(std::string_view output);

// `text` without its leading "v"s.
std::string strip_v(std::string_view text);

}  // namespace orvane::desktop_setup::cli_setup
