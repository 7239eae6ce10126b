#include "commands/process_queue.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/jobs_worker/worker_pipeline.hpp"
#include "orvane/storage/process.hpp"

extern char** environ;

namespace orvane::cli_app {

namespace {

// The environment of the worker: this one's, with the log filter set.
std::vector<std::string> worker_environment() {
  std::vector<std::string> env;
  const char* filter = std::getenv("SPDLOG_LEVEL");
  env.push_back(std::string("SPDLOG_LEVEL=") + (filter ? filter : "info"));
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("SPDLOG_LEVEL=")) env.emplace_back(*entry);
  return env;
}

}  // namespace

CliResult<> cmd_process_queue(const config::Config& config) {
  auto drained = jobs_worker::run_processing_worker(config, [](const jobs::ProcessingJob&) {},
                                                    base::error::MessageSurface::CommandLine);
  if (!drained) return std::unexpected(CliError::from_core(drained.error()));
  return {};
}

// The worker is this program at work: it reads the provider keys as this run would.
CliResult<> spawn_process_queue_worker() {
  return spawn_detached({"/proc/self/exe", "process-queue"}, storage::process::KeyHandover::all());
}

CliResult<> spawn_detached(std::vector<std::string> args, const storage::process::KeyHandover& keys) {
  auto started = storage::process::spawn_detached(args, worker_environment(), keys);
  if (!started)
    return std::unexpected(
        CliError::from_io(started.error()).context(fmt::format("{} could not be started", args.front())));
  return {};
}

}  // namespace orvane::cli_app
