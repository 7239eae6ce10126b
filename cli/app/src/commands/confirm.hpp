// `pellum confirm`: the user confirms or corrects the names processing gave a meeting's
// speaker labels. Confirmations are stored as overlays in overlays.db, never written
// into the note; the note is re-checked before each answer counts and before anything
// is stored, so a note that changed meanwhile gets nothing.
#pragma once

#include "app/error.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct Confirm;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

CliResult<> cmd_confirm(const cli_tree::Confirm& command, const config::Config& config);

}  // namespace orvane::cli_app
