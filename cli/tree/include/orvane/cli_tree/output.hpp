// Printing an Exit. The program ignores SIGPIPE, so a reader that went away (as with
// `pellum --help | head -1`) shows up here as EPIPE: the text counts as delivered and
// the status stays what the parser decided.
#pragma once

#include "orvane/cli_tree/exit.hpp"

namespace orvane::cli_tree {

// Ignore SIGPIPE for the whole program; children get the default back before exec.
void ignore_broken_pipes();

// Writes the text to standard output or error and returns the exit status.
int deliver(const Exit& exit);

}  // namespace orvane::cli_tree
