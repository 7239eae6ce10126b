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

const AfterWriteHook* AfterWriteHooks::find(std::string_view name) const {
  for (const AfterWriteHook& hook : list)
    if (hook.name == name && hook.run) return &hook;
  return nullptr;
}

HookAnswer AfterWriteHooks::call(std::string_view name, const MeetingRun& run) const {
  const AfterWriteHook* hook = find(name);
  if (!hook) return std::unexpected(ServiceError::NotAvailable{});
  return hook->run(run);
}

void AfterWriteHooks::run_others(const MeetingRun& run) const {
  static constexpr std::string_view named[] = {hooks::daily_note_backlink, hooks::vault_sync, hooks::insights,
                                               hooks::knowledge_update, hooks::screen_context_cleanup};
  for (const AfterWriteHook& hook : list) {
    if (!hook.run || std::find(std::begin(named), std::end(named), hook.name) != std::end(named)) continue;
    if (auto done = hook.run(run); !done)
      log()->warn("after-write hook failed hook={} output={} error={}", hook.name,
                  base::text::to_valid_utf8(run.written.path.string()), done.error().text());
  }
}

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
