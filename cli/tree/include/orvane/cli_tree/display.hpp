// Words echoed back to a terminal: the user's own values in error messages and the
// program name in usage lines. Control characters are written as escapes, so a value
// cannot move the cursor, clear the screen or retitle the window; printable text,
// whatever its script, is shown unchanged.
#pragma once

#include <string>
#include <string_view>

namespace orvane::cli_tree {

// C0 and C1 control characters and DEL as escapes (\n, \t, \r, \x1B, \u{9B}), and
// bidirectional controls too (\u{202E}: shown raw, they reorder what follows); bytes
// that are not UTF-8 as \xFF.
std::string escape_controls(std::string_view word);

// The name usage lines show: the file name of the program path, escaped; "pellum"
// when the path is missing or names no file.
std::string program_name(std::string_view argv0);

}  // namespace orvane::cli_tree
