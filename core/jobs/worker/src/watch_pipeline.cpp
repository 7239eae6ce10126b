#include "orvane/jobs_worker/watch_pipeline.hpp"

#include <memory>

#include "orvane/jobs_worker/engines.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/transcribe/ffmpeg.hpp"

namespace orvane::jobs_worker::watch {

std::expected<WatchResult, OrvaneError> process_with_pipeline(const jobs::watch::WatchItem& item, const config::Config& config,
                                                              const pipeline::PipelineServices& services) {
  pipeline::CaptureSidecar sidecar;
  if (item.sidecar) sidecar.details = pipeline::CaptureDetails{item.sidecar->device, item.sidecar->source,
                                                               item.sidecar->captured_at};
  auto written = pipeline::process_capture(
      pipeline::capture_run(item.path, item.content_type, std::nullopt, config, std::move(sidecar)), services);
  if (!written) return std::unexpected(written.error());
  return WatchResult{written->path, written->title, written->words};
}

WatchServices default_watch_services(base::error::MessageSurface messages) {
  // One services record for the watcher's lifetime; each file reads it.
  auto services = std::make_shared<const pipeline::PipelineServices>(jobs_worker::real_engines(messages));
  WatchServices watch;
  watch.process = [services](const jobs::watch::WatchItem& item, const config::Config& config) {
    return process_with_pipeline(item, config, *services);
  };
  watch.probes.ffmpeg = []() -> std::optional<std::filesystem::path> {
    auto found = transcribe::ffmpeg::resolve_launchable_ffmpeg();
    if (!found) return std::nullopt;
    return *found;
  };
  return watch;
}

}  // namespace orvane::jobs_worker::watch
