#include "orvane/jobs/worker_pipeline.hpp"

#include <memory>
#include <stdexcept>

#include "orvane/jobs/capture_services.hpp"
#include "orvane/pipeline/enrichment.hpp"
#include "orvane/pipeline/notes_first.hpp"
#include "orvane/pipeline/post_record_hook.hpp"
#include "orvane/pipeline/speaker_refinement.hpp"
#include "orvane/pipeline/transcript_first.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

// What the worker's artifact carries from transcription to enrichment: the pipeline's
// own (move-only) artifact and what the request said that the note does not.
struct PipelineNote {
  std::shared_ptr<pipeline::TranscriptArtifact> artifact;
  std::optional<std::string> explicit_title;
  std::optional<std::string> user_notes;
  std::optional<templates::Template> note_template;
};

pipeline::CaptureContext capture_context(const CaptureContext& c) {
  pipeline::CaptureContext out;
  out.context_text = c.pre_context;
  out.user_notes = c.user_notes;
  out.calendar_event = c.calendar_event;
  out.capture_health = c.recording_health;
  out.recording_start = c.recording_started_at;
  out.call_end = c.call_ended_at;
  out.consent = c.consent;
  out.consent_notice = c.consent_notice;
  out.call_app_hints.app = c.call_app;
  for (const PausedSpan& span : c.paused_spans) out.paused_spans.push_back({span.start_ms, span.len_ms});
  return out;
}

std::expected<TranscriptArtifact, OrvaneError> transcribe(const TranscribeRequest& request, const Config& config,
                                                          const pipeline::PipelineServices& services) {
  auto written = pipeline::transcribe_to_artifact(request.audio_path, request.content_type, request.title, config,
                                                  capture_context(request.context), request.context.write_into,
                                                  services);
  if (!written) return std::unexpected(std::move(written.error()));
  TranscriptArtifact out;
  out.note = written->written;
  out.recording_health = written->frontmatter.recording_health;
  out.empty = written->frontmatter.status == markdown::OutputStatus::NoSpeech;
  out.pipeline = PipelineNote{std::make_shared<pipeline::TranscriptArtifact>(std::move(*written)), request.title,
                              request.context.user_notes, request.context.note_template};
  return out;
}

std::expected<std::optional<SpeakerPass>, std::string> enrich(const fs::path& audio, TranscriptArtifact& artifact,
                                                              const Config& config, const ProcessingJob& job,
                                                              const ProgressReporter& report,
                                                              const pipeline::PipelineServices& services) {
  const auto* note = std::any_cast<PipelineNote>(&artifact.pipeline);
  if (!note || !note->artifact) return std::unexpected(std::string("the transcript note did not come from the pipeline"));
  pipeline::EnrichContext context;
  context.user_notes = note->user_notes;
  context.explicit_title = note->explicit_title;
  context.screen_session = job.context_session_id;
  context.summary_template = note->note_template;
  auto outcome = pipeline::notes_first::enrich(audio, *note->artifact, config, context, report, services);
  if (!outcome) return std::unexpected(outcome.error().text());
  if (auto* classic = std::get_if<pipeline::notes_first::Classic>(&*outcome)) {
    artifact.note = std::move(classic->written);
    return std::nullopt;
  }
  auto& done = std::get<pipeline::notes_first::NotesFirst>(*outcome);
  artifact.note = done.written;
  return SpeakerPass{job.id, done.written.path, std::make_shared<pipeline::SpeakerPassInput>(std::move(done.pass))};
}

SpeakerPassResult refine(const SpeakerPass& pass, const pipeline::PipelineServices& services) {
  const auto* input = std::any_cast<std::shared_ptr<pipeline::SpeakerPassInput>>(&pass.request);
  if (!input || !*input) throw std::runtime_error("the speaker pass lost what the enrichment handed over");
  const Config& config = (*input)->config;
  pipeline::RefinementServices refinement = pipeline::default_refinement_services();
  refinement.pipeline = services;
  if (services.attribution_engines) refinement.engines = *services.attribution_engines;
  refinement.merge_recording_health = [](const auto& older, const auto& newer) {
    return pipeline::merge_recording_health(newer, older);
  };
  if (services.vault_sync)
    refinement.vault_sync = [&](const fs::path& note) { return services.vault_sync(note, config); };
  if (services.knowledge_update)
    refinement.knowledge_update = [&](const fs::path& note, const markdown::Frontmatter& fm, std::string_view text) {
      return services.knowledge_update(note, fm, text, config);
    };
  pipeline::DiarizeEngine engine;
  pipeline::SpeakerDiarizer& diarizer = services.diarizer ? *services.diarizer : engine;
  const pipeline::SpeakerRefinement out = pipeline::refine_speakers(**input, diarizer, refinement);
  SpeakerPassResult result{out.rewritten, std::nullopt, out.speakers};
  if (out.skipped) result.skipped = std::string(*out.skipped);
  return result;
}

}  // namespace

WorkerServices pipeline_worker_services(const pipeline::PipelineServices& given) {
  auto services = std::make_shared<const pipeline::PipelineServices>(given);
  WorkerServices worker;
  worker.transcriber = [services](const TranscribeRequest& request, const Config& config) {
    return transcribe(request, config, *services);
  };
  worker.enrich = [services](const fs::path& audio, TranscriptArtifact& artifact, const Config& config,
                             const ProcessingJob& job, const ProgressReporter& report) {
    return enrich(audio, artifact, config, job, report, *services);
  };
  worker.refine_speakers = [services](const SpeakerPass& pass) { return refine(pass, *services); };
  worker.post_record_hook = [](const Config& config, const fs::path& note) {
    pipeline::run_post_record_hook(config, note);
  };
  return worker;
}

std::expected<void, OrvaneError> run_processing_worker(const Config& config, const JobUpdateCallback& on_job_update) {
  register_capture_job_services();
  auto drained = process_pending_jobs_with_transcriber(config, on_job_update, pipeline_worker_services());
  pipeline::wait_for_post_record_hooks(pipeline::HookLimits{}.wall_clock);
  return drained;
}

}  // namespace orvane::jobs
