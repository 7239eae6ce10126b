// Starting a program that outlives its starter: a worker a command hands work to and
// does not wait for.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"

namespace orvane::storage::process {

// Starts `argv` (argv[0] is the program's path) with the environment `envp`
// ("NAME=value") detached: in a session of its own that it does not lead, so the
// terminal's Ctrl-C and hang-up never reach it and it can never take a controlling
// terminal; the default action of every signal (ignored ones too), an empty signal
// mask, its standard streams on /dev/null and no descriptor of ours. No child of ours,
// so nothing is left to reap; an error only when it could not be started (exec's own).
std::expected<void, IoError> spawn_detached(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& envp);

}  // namespace orvane::storage::process
