#include "enrich_steps.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <system_error>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/events/log.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "warnings.hpp"
#include "orvane/speakers/calendar_roster.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "orvane/summarize/provider_clients.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline::enrich_steps {

namespace fs = std::filesystem;

namespace {

OrvaneError invalid_data(std::string text) { return OrvaneError(IoError(IoErrorKind::InvalidData, std::move(text))); }

std::string path_label(const fs::path& path) { return base::text::to_valid_utf8(path.string()); }

}  // namespace

std::expected<NoteAsTranscribed, OrvaneError> note_as_transcribed(const fs::path& audio,
                                                                  const TranscriptArtifact& artifact,
                                                                  const config::Config& config, const EnrichContext& context) {
  if (config.output_dir.native().find('\0') != std::string::npos)
    return std::unexpected(OrvaneError(IoError(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte")));
  std::error_code ec;
  NoteAsTranscribed out;
  out.root = fs::canonical(config.output_dir, ec);
  if (ec) return std::unexpected(OrvaneError(IoError::from_error_code(ec)));
  auto stable = note::markdown::read_stable_active_markdown(artifact.note, out.root);
  if (!stable) return std::unexpected(invalid_data("artifact unavailable or changed before enrichment"));
  // As the transcript note was rendered: the audio path it checked, none for private audio.
  if (!artifact.capability) out.retry_audio = artifact.recorded_audio ? *artifact.recorded_audio : audio;
  std::optional<std::string_view> notes;
  if (context.user_notes) notes = *context.user_notes;
  auto rendered = note::markdown::render_markdown(artifact.frontmatter, artifact.transcript, std::nullopt, notes, out.retry_audio);
  if (!rendered) return std::unexpected(OrvaneError(rendered.error()));
  if (*rendered != stable->text)
    return std::unexpected(invalid_data("artifact changed before enrichment; existing edits were preserved"));
  out.text = std::move(stable->text);
  return out;
}

std::vector<fs::path> screenshots_for(const fs::path& audio) {
  const fs::path dir = capture::screen::screens_dir_for(audio);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  return capture::screen::list_screenshots(dir);
}

SummaryRun run_summary(const SummaryAsk& ask, const config::Config& config, const EnrichContext& context,
                       const EnrichProgress& report, const PipelineServices& services) {
  SummaryRun run;
  const auto started = std::chrono::steady_clock::now();
  const summarize::cloud_notes::NotesRoute route = summarize::cloud_notes::resolve_for_file(config, ask.note, ask.frontmatter);
  run.engine = effective_summary_engine(config, route.gateway.has_value());
  run.model_hint = summarize::summarization_model_hint(config, !ask.screenshots.empty());
  if (run.engine == "none") return run;
  run.attempted = true;
  if (report) report(2);
  summarize::SummaryRequest request{ask.transcript, std::nullopt, ask.screenshots, config, nullptr, std::nullopt,
                                    {},             {},           nullptr,         {}};
  if (context.user_notes) request.user_notes = *context.user_notes;
  if (context.summary_template) request.summary_template = &*context.summary_template;
  request.label = std::string(ask.log_label);
  request.roster = speakers::roster::CalendarRoster::from_attendees(ask.frontmatter.attendees);
  request.notes_gateway = route.gateway ? &*route.gateway : nullptr;
  summarize::SummaryReport answer =
      services.summarizer.summarize ? services.summarizer.summarize(request) : summarize::summarize_with_roster_report(request);
  run.gateway = std::move(answer.gateway);
  run.coverage = std::move(answer.coverage);
  run.failure = std::move(answer.failure);
  if (answer.summary) {
    apply_summary(*answer.summary, run.coverage, run.model_hint, ask.log_label, false, run.slots);
  } else if (ask.log_fallback) {
    const nlohmann::json extra = {{"count", 0}};
    for (const char* step : {"action_items", "intent_extract"})
      log_structured_llm_step(step, ask.log_label, started,
                              {run.model_hint, &extra, "fallback", ask.fallback_input_chars, 0});
  }
  run.ms = millis_since(started);
  return run;
}

std::vector<note::markdown::ProcessingWarning> collect_warnings(const SummaryRun& summary,
                                                          const std::optional<note::markdown::ProcessingWarning>& withheld,
                                                          const SpeakerStageOutcome& speakers,
                                                          const std::optional<note::markdown::RecordingHealth>& health,
                                                          const config::Config& config,
                                                          base::error::MessageSurface messages) {
  std::vector<note::markdown::ProcessingWarning> warnings =
      detect_summarization_warnings(summary.slots.formatted_summary, summary.engine,
                                    config.summarization.agent_command, config.summarization.agent_timeout_secs,
                                    summary.attempted);
  if (auto coverage = detect_summary_coverage_warning(summary.coverage)) warnings.push_back(std::move(*coverage));
  name_summary_failure(warnings, summary.failure, messages, summary_key_variable(config.summarization, summary.engine));
  if (withheld) warnings.push_back(*withheld);
  if (auto fallback = detect_engine_fallback_warning(config)) warnings.push_back(std::move(*fallback));
  if (auto diarization = detect_diarization_warning(speakers.kept_unavailability))
    warnings.push_back(std::move(*diarization));
  if (auto silent = detect_silent_remote_stem_warning(false, health)) warnings.push_back(std::move(*silent));
  return warnings;
}

note::markdown::OutputStatus status_for(const std::vector<note::markdown::ProcessingWarning>& warnings, bool engine_none) {
  if (!warnings.empty()) return note::markdown::OutputStatus::Degraded;
  return engine_none ? note::markdown::OutputStatus::TranscriptOnly : note::markdown::OutputStatus::Complete;
}

std::vector<std::string> confirmed_for_note(const std::vector<std::string>& evidence,
                                            const std::vector<std::string>& normalised,
                                            const std::vector<note::markdown::SpeakerAttribution>& attributions) {
  return confirmed_attendees(evidence, normalised, attributions);
}

void clean_screen_context(const MeetingRun& run, const PipelineServices& services) {
  if (run.config.screen_context.keep_after_summary) return;
  if (run.screen_session) {
    const HookAnswer cleaned = services.after_write.call(hooks::screen_context_cleanup, run);
    if (!cleaned)
      log()->warn("failed to clean screen context error={}", cleaned.error().text());
    else
      log()->info("screen captures and retrieval refs cleaned up session={}", *run.screen_session);
    return;
  }
  const fs::path dir = capture::screen::screens_dir_for(run.audio);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec)
    log()->info("screen captures cleaned up dir={}", path_label(dir));
}

void emit_insights(const MeetingRun& run, const PipelineServices& services) {
  if (!run.summary.slots.summary) return;
  const HookAnswer emitted = services.after_write.call(hooks::insights, run);
  if (!emitted) log()->debug("no insight events output={} error={}", path_label(run.written.path), emitted.error().text());
}

void append_backlink(const MeetingRun& run, const PipelineServices& services) {
  if (!run.config.daily_notes.enabled) return;
  const HookAnswer linked = services.after_write.call(hooks::daily_note_backlink, run);
  if (!linked)
    log()->warn("failed to append daily note backlink output={} error={}", path_label(run.written.path),
                linked.error().text());
}

void sync_vault(const MeetingRun& run, const PipelineServices& services) {
  const config::Config& config = run.config;
  if (!config.vault.enabled) return;
  const fs::path& note = run.written.path;
  const HookAnswer copied = services.after_write.call(hooks::vault_sync, run);
  if (!copied)
    log()->warn("vault sync failed output={} error={}", path_label(note), copied.error().text());
  else if (copied->copied_to)
    events::append_event(events::VaultSynced{note.string(), copied->copied_to->string(), config.vault.strategy});
}

void update_knowledge(const MeetingRun& run, const PipelineServices& services) {
  if (!run.config.knowledge.enabled) return;
  const fs::path& note = run.written.path;
  const HookAnswer answer = services.after_write.call(hooks::knowledge_update, run);
  if (!answer) {
    log()->warn("knowledge update failed output={} error={}", path_label(note), answer.error().text());
    return;
  }
  const KnowledgeFacts facts = answer->facts.value_or(KnowledgeFacts{});
  if (facts.facts_written > 0) {
    log()->info("knowledge base updated output={}", path_label(note));
    events::append_event(
        events::KnowledgeUpdated{note.string(), facts.facts_written, facts.facts_skipped, facts.people_updated});
  }
}

}  // namespace orvane::pipeline::enrich_steps
