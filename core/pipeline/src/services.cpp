#include "orvane/pipeline/services.hpp"

#include "orvane/pipeline/speaker_stage.hpp"

#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "pipeline_log.hpp"

#include "orvane/live_transcriber/reuse.hpp"
#include "orvane/transcribe/chunked.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"

namespace orvane::pipeline {

std::shared_ptr<SpeakerDiarizer> default_diarizer() { return std::make_shared<DiarizeEngine>(); }

Transcriber coordinator_transcriber() {
  Transcriber transcriber;
  transcriber.transcribe_path = [](const std::filesystem::path& path, note::markdown::ContentType content,
                                   const config::Config& config, const transcribe::DecodeHints& hints) {
    return transcribe::transcription_coordinator::transcribe_path_for_content_with_hints(path, content, config, hints);
  };
  transcriber.transcribe_capability = [](const std::filesystem::path& path, note::markdown::ContentType content,
                                         const config::Config& config, const transcribe::DecodeHints& hints) {
    if (content == note::markdown::ContentType::Meeting) return transcribe::transcribe_meeting_chunked(path, config, hints);
    return transcribe::transcribe_with_engine(path, config, hints);
  };
  transcriber.plan_live_reuse = [](const std::filesystem::path& path, note::markdown::ContentType content,
                                   const config::Config& config,
                                   const transcribe::DecodeHints& hints) -> std::optional<LiveReuse> {
    auto plan = live_transcriber::live_reuse::plan_live_reuse(path, content, config, hints);
    if (!plan) return std::nullopt;
    return LiveReuse{std::move(plan->transcript), plan->live_utterances, plan->batch_spans, plan->batch_audio_ms};
  };
  return transcriber;
}

}  // namespace orvane::pipeline
