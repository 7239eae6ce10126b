// `pellum process-queue`, the processing worker that `record` starts once it has queued
// a capture, and that start itself.
#pragma once

#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/process.hpp"

namespace orvane::cli_app {

// Drains the queue on the real pipeline.
CliResult<> cmd_process_queue(const config::Config& config);

// Starts `args` detached: its own session (so the terminal's Ctrl-C and hang-up never
// reach it), default signal actions, an empty signal mask, its standard streams on
// /dev/null and SPDLOG_LEVEL set (to "info" when unset here), and of the provider keys
// only those `keys` hands on. Not waited for, and no child of ours; an error only when
// it could not start.
CliResult<> spawn_detached(std::vector<std::string> args, const storage::process::KeyHandover& keys = {});

// This very program (/proc/self/exe) as `process-queue`.
CliResult<> spawn_process_queue_worker();

}  // namespace orvane::cli_app
