// Outside text (file names, titles, the user's own words) shown on a terminal: what a
// terminal would act on or hide instead of showing is written as an escape, so a name
// cannot move the cursor, clear the screen, retitle the window or start a line of its
// own; printable text, whatever its script, is shown unchanged.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base::text {

// C0 and C1 controls, DEL, and the bidirectional controls (U+202E and its kin: shown
// raw, they reorder what follows).
bool is_terminal_control(char32_t cp);

// Each terminal control as an escape (\n, \t, \r, \x1B, \u{9B}, \u{202E}), each byte
// that is not UTF-8 as \xFF; everything else as it is. Text without any is returned
// unchanged, so escaping twice changes nothing.
std::string escape_controls(std::string_view text);

// The same, but line feeds and tabs stay: for a text of several lines (a note, an error
// report with its causes) whose outside parts are shown, not obeyed.
std::string escape_controls_but_lines(std::string_view text);

}  // namespace orvane::base::text
