// Words for the shell commands the system suggests to the user.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base::text {

// A shell reads it back as one word holding exactly these bytes. Printable text goes
// in single quotes, each embedded single quote written '\''. A word holding a terminal
// control or a byte that is not UTF-8 goes in ANSI-C quotes ($'...', read by bash, zsh
// and ksh), each such byte written \xHH: the command shows nothing a terminal acts on,
// escaping it for a terminal leaves it as it is, and pasted it still names the file.
std::string shell_quote(std::string_view word);

}  // namespace orvane::base::text
