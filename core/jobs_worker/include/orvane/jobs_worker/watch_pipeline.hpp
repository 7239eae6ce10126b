// The folder watcher on the real one-shot pipeline: what the watch programs hand to
// `watch::run_until`. Tests of the watch loop keep using scripted services.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs_worker/watch.hpp"
#include "orvane/pipeline/one_shot.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/transcribe/audio_progress.hpp"

namespace orvane::jobs_worker::watch {

// What a watch program shows of the file in hand. All on the watcher's thread; `audio`
// from inside the transcription (see transcribe::AudioProgress).
struct WatchProgress {
  std::function<void(const std::filesystem::path& input)> started;
  pipeline::StageReporter stage;
  transcribe::AudioProgress audio;
  // Before the watcher says anything of its own about the file.
  std::function<void(const std::filesystem::path& input, const std::expected<WatchResult, OrvaneError>& result)> finished;
};

// One admitted file through `pipeline::process_capture`; the file's
// sidecar becomes the capture details.
std::expected<WatchResult, OrvaneError> process_with_pipeline(const jobs::watch::WatchItem& item, const config::Config& config,
                                                              const pipeline::PipelineServices& services,
                                                              const WatchProgress& progress = {});

// The pipeline with its default services, and ffmpeg found for admission.
WatchServices default_watch_services(WatchProgress progress = {},
                                     base::error::MessageSurface messages = base::error::MessageSurface::Desktop);

}  // namespace orvane::jobs_worker::watch
