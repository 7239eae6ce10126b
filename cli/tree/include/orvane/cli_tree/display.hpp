// Words echoed back to a terminal: the user's own values in error messages and the
// program name in usage lines. Control characters are written as escapes, so a value
// cannot move the cursor, clear the screen or retitle the window; printable text,
// whatever its script, is shown unchanged.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/text/controls.hpp"

namespace orvane::cli_tree {

// The one escape of outside text for a terminal (orvane/base/text/controls.hpp).
using base::text::escape_controls;

// The name usage lines show: the file name of the program path, escaped; "pellum"
// when the path is missing or names no file.
std::string program_name(std::string_view argv0);

}  // namespace orvane::cli_tree
