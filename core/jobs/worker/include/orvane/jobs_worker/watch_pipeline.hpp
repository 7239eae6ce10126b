// The folder watcher on the real one-shot pipeline: what the watch programs hand to
// `watch::run_until`. Tests of the watch loop keep using scripted services.
#pragma once

#include <expected>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs_worker/watch.hpp"
#include "orvane/pipeline/services.hpp"

namespace orvane::jobs_worker::watch {

// One admitted file through `pipeline::process_capture`; the file's
// sidecar becomes the capture details.
std::expected<WatchResult, OrvaneError> process_with_pipeline(const jobs::watch::WatchItem& item, const config::Config& config,
                                                              const pipeline::PipelineServices& services);

// The pipeline with its default services, and ffmpeg found for admission.
WatchServices default_watch_services(base::error::MessageSurface messages = base::error::MessageSurface::Desktop);

}  // namespace orvane::jobs_worker::watch
