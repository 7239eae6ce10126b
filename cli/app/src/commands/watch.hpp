// `pellum watch`: the folder watcher in the foreground until Ctrl-C.
#pragma once

#include <filesystem>
#include <optional>

#include "app/error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_tree {

struct Watch;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

// The folder (default: the configured watch folders) on the real pipeline. Ctrl-C lets
// the file in hand finish, then the watcher releases its lock and the command succeeds;
// a second Ctrl-C forces the exit.
CliResult<> cmd_watch(const std::optional<std::filesystem::path>& dir, const config::Config& config);

// `--language` for this run only, then `cmd_watch`.
CliResult<> run_watch(const cli_tree::Watch& options, config::Config& config);

}  // namespace orvane::cli_app
