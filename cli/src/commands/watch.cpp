#include "commands/watch.hpp"

#include <atomic>
#include <memory>

#include "orvane/base/util/interrupt.hpp"
#include "orvane/jobs_worker/watch.hpp"
#include "orvane/jobs_worker/watch_pipeline.hpp"
#include "tree/maintenance.hpp"

namespace orvane::cli {

CliResult<> cmd_watch(const std::optional<std::filesystem::path>& dir, const config::Config& config) {
  if (auto made = config.ensure_dirs(); !made) return std::unexpected(CliError::from_io(made.error()));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (auto installed = base::interrupt::install_watch_stop_handler(stop, jobs_worker::watch::lock_path()); !installed)
    return std::unexpected(CliError::from_io(installed.error()));
  const jobs_worker::watch::WatchServices services = jobs_worker::watch::default_watch_services(base::error::MessageSurface::CommandLine);
  if (auto ran = jobs_worker::watch::run_until(dir, config, *stop, services); !ran)
    return std::unexpected(CliError(ran.error().text()));
  return {};
}

CliResult<> run_watch(const Watch& options, config::Config& config) {
  if (options.language) config.transcription.language = *options.language;
  return cmd_watch(options.dir ? std::optional<std::filesystem::path>(*options.dir) : std::nullopt, config);
}

}  // namespace orvane::cli
