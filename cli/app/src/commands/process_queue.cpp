#include "commands/process_queue.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs_worker/worker_pipeline.hpp"
#include "orvane/storage/process.hpp"

extern char** environ;

namespace orvane::cli_app {

namespace {

// How long a command waits for the worker it started to take the queue: a program start
// on a loaded machine, not a job's length.
constexpr auto worker_taking = std::chrono::seconds(3);
constexpr auto worker_look = std::chrono::milliseconds(20);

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

CliResult<> start_queue_worker() {
  // The init of a pid namespace takes everything it started with it when it ends: a
  // worker started here would die with this command, its job claimed and left. The
  // roads outside it start the one that outlives it.
  if (::getpid() == 1) return {};
  bool started = false;
  auto start = jobs::start_worker_if_wanted([&]() -> CliResult<> {
    started = true;
    return spawn_process_queue_worker();
  });
  if (!start || !started) return start;
  const auto until = std::chrono::steady_clock::now() + worker_taking;
  while (jobs::worker_wanted() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(worker_look);
  return {};
}

void start_queue_worker_or_say() {
  if (auto started = start_queue_worker(); !started)
    err(fmt::format("[pellum] The processing worker could not be started ({}); the queued recordings wait until "
                    "`pellum process-queue` runs.\n",
                    started.error().report()));
}

CliResult<> spawn_detached(std::vector<std::string> args, const storage::process::KeyHandover& keys) {
  auto started = storage::process::spawn_detached(args, worker_environment(), keys);
  if (!started)
    return std::unexpected(
        CliError::from_io(started.error()).context(fmt::format("{} could not be started", args.front())));
  return {};
}

}  // namespace orvane::cli_app
