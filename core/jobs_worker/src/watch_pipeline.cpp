#include "orvane/jobs_worker/watch_pipeline.hpp"

#include <memory>

#include "orvane/jobs_worker/engines.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/transcribe/ffmpeg.hpp"

namespace orvane::jobs_worker::watch {

std::expected<WatchResult, OrvaneError> process_with_pipeline(const jobs::watch::WatchItem& item, const config::Config& config,
                                                              const pipeline::PipelineServices& services,
                                                              const WatchProgress& progress) {
  pipeline::CaptureSidecar sidecar;
  if (item.sidecar) sidecar.details = pipeline::CaptureDetails{item.sidecar->device, item.sidecar->source,
                                                               item.sidecar->captured_at};
  if (progress.started) progress.started(item.path);
  auto run = pipeline::capture_run(item.path, item.content_type, std::nullopt, config, std::move(sidecar), progress.stage);
  run.input.audio_progress = progress.audio;
  auto written = pipeline::process_capture(std::move(run), services);
  std::expected<WatchResult, OrvaneError> result =
      written ? std::expected<WatchResult, OrvaneError>(WatchResult{written->path, written->title, written->words})
              : std::unexpected(std::move(written.error()));
  if (progress.finished) progress.finished(item.path, result);
  return result;
}

WatchServices default_watch_services(WatchProgress progress, base::error::MessageSurface messages) {
  // One services record for the watcher's lifetime; each file reads it.
  auto services = std::make_shared<const pipeline::PipelineServices>(jobs_worker::real_engines(messages));
  WatchServices watch;
  watch.process = [services, progress = std::move(progress)](const jobs::watch::WatchItem& item,
                                                             const config::Config& config) {
    return process_with_pipeline(item, config, *services, progress);
  };
  watch.probes.ffmpeg = []() -> std::optional<std::filesystem::path> {
    auto found = transcribe::ffmpeg::resolve_launchable_ffmpeg();
    if (!found) return std::nullopt;
    return *found;
  };
  return watch;
}

}  // namespace orvane::jobs_worker::watch
