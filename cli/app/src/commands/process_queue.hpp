// `pellum process-queue`, the processing worker, and its start by every command that
// finds jobs waiting with no worker.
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

// The worker for what waits in the queue when no worker holds it
// (jobs::start_worker_if_wanted): this program's own, detached. One it started holds the
// queue, or nothing waits any more, by the time this returns (or a few seconds have
// passed), so what the command then says of the queue is so.
CliResult<> start_queue_worker();
// The same for a command whose own work goes on without it: a start that failed is said
// in one sentence on standard error.
void start_queue_worker_or_say();

}  // namespace orvane::cli_app
