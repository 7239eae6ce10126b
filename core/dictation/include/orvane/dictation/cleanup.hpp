// The rule-based cleanup of a dictated utterance: spacing, code-like lines and the
// sentence rules the cleanup and the Spanish rules share.
#pragma once

#include <string>
#include <string_view>

namespace orvane::dictation::dictation_cleanup {

// White space normalised (single spaces, no blanks at line ends, at most one blank line)
// and no space before ",", ".", ":", ";", "!" or "?".
std::string tidy_spacing(std::string_view text);

// The line's first word, after leading "#", "$" and ">" prompt characters, is a shell
// command name ("git", "ls", "cd", ...).
bool looks_like_shell_command(std::string_view line);

// A command, path or identifier that must not be re-cased or edited.
bool looks_like_code(std::string_view line);

}  // namespace orvane::dictation::dictation_cleanup
