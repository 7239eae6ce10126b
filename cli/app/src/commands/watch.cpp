#include "commands/watch.hpp"

#include <atomic>
#include <memory>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/progress_line.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/jobs_worker/watch.hpp"
#include "orvane/jobs_worker/watch_pipeline.hpp"
#include "orvane/cli_tree/maintenance.hpp"

namespace orvane::cli_app {

namespace {

// The file in hand on the shown line: its name on a line of its own, its stages and
// how much of its audio is done, and where its note went.
jobs_worker::watch::WatchProgress watch_progress(StderrProgress& shown) {
  jobs_worker::watch::WatchProgress progress;
  progress.started = [](const std::filesystem::path& input) { err(fmt::format("Processing {}\n", input.string())); };
  progress.stage = [&shown](pipeline::PipelineStage stage) { shown.line().stage(std::string(pipeline::stage_text(stage))); };
  progress.audio = [&shown](double done, double total) { shown.line().advance(done, total); };
  progress.finished = [&shown](const std::filesystem::path&,
                               const std::expected<jobs_worker::watch::WatchResult, OrvaneError>& result) {
    if (!result) {
      shown.line().finish();
      return;
    }
    shown.line().finish(shown.line().done_text());
    err(fmt::format("Saved: {}\n", result->note.string()));
  };
  return progress;
}

}  // namespace

CliResult<> cmd_watch(const std::optional<std::filesystem::path>& dir, const config::Config& config) {
  if (auto made = config.ensure_dirs(); !made) return std::unexpected(CliError::from_io(made.error()));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (auto installed = base::interrupt::install_watch_stop_handler(stop, jobs_worker::watch::lock_path()); !installed)
    return std::unexpected(CliError::from_io(installed.error()));
  StderrProgress shown;
  const jobs_worker::watch::WatchServices services = jobs_worker::watch::default_watch_services(watch_progress(shown), base::error::MessageSurface::CommandLine);
  if (auto ran = jobs_worker::watch::run_until(dir, config, *stop, services); !ran)
    return std::unexpected(CliError(ran.error().text()));
  return {};
}

CliResult<> run_watch(const cli_tree::Watch& options, config::Config& config) {
  if (options.language) config.transcription.language = *options.language;
  return cmd_watch(options.dir ? std::optional<std::filesystem::path>(*options.dir) : std::nullopt, config);
}

}  // namespace orvane::cli_app
