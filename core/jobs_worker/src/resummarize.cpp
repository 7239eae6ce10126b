// Re-summarizing an existing note under its mutation lock.
#include "orvane/jobs_worker/resummarize.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/pipeline/enrichment.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/notes_route.hpp"

namespace orvane::jobs_worker::resummarize {

namespace fs = std::filesystem;
using Result = std::expected<ResummarizeOutcome, ResummarizeError>;

namespace {

// The user's speaker confirmations that stood on the note before our own rewrite are
// bound again to what it wrote: one made by an older version stands on the exact bytes
// alone, which a re-summarization changes.
void carry_confirmations(const fs::path& note, std::string_view before) {
  const fs::path store = graph::overlays::default_store_path();
  auto kept = speakers::overlays::load_speaker_confirmations_for_source_at(store, note, before,
                                                                           graph::overlays::stored_confirmations);
  if (!kept) {
    spdlog::warn("speaker confirmations not carried over to the new summary error={} path={}", kept.error().text(),
                 note.string());
    return;
  }
  for (const speakers::overlays::SpeakerConfirmation& c : *kept)
    if (auto written = graph::overlays::write_speaker_confirmation_at(store, note, c.speaker_label, c.name,
                                                                      c.reversible_to, c.note);
        !written)
      spdlog::warn("speaker confirmation not carried over to the new summary label={} error={} path={}",
                   c.speaker_label, written.error().text(), note.string());
}

bool has_lists(const note::StructuredSummary& s) {
  return !s.key_points.empty() || !s.decisions.empty() || !s.action_items.empty() || !s.open_questions.empty() ||
         !s.commitments.empty();
}

// The section of a given name in the body: its text when it holds anything.
std::expected<std::optional<std::string>, ResummarizeError> section(std::string_view body, std::string_view name) {
  auto found = note::markdown::find_unique_section(body, name);
  if (!found) return std::unexpected(ResummarizeError(found.error()));
  if (!*found) return std::optional<std::string>();
  std::string text = note::markdown::section_text(body, **found);
  if (base::text::blank(text, " \t\r\n")) return std::optional<std::string>();
  return std::optional(std::move(text));
}

std::optional<std::string> kind_refusal(const note::markdown::Frontmatter& fm, const std::string& shown) {
  if (fm.type == note::markdown::ContentType::Dictation)
    return fmt::format("{} is a dictation artifact; resummarize supports meetings and memos", shown);
  if (fm.status == note::markdown::OutputStatus::NoSpeech)
    return fmt::format("{} is a no-speech artifact; there is no transcript to summarize", shown);
  if (fm.capture == note::markdown::CapturePolicy::None)
    return fmt::format("{} has capture: none — its body is a human-authored debrief, not a transcript", shown);
  return std::nullopt;
}

// Who was invited: the calendar's text when the note kept it, else the roster the
// first pass wrote (pipeline notes leave `attendees_raw` empty).
std::vector<std::string> roster_names(const note::markdown::Frontmatter& fm) {
  std::vector<std::string> names;
  if (fm.attendees_raw) names = note::markdown::parse_attendees_raw(*fm.attendees_raw);
  if (names.empty()) names = fm.attendees;
  return names;
}

// The pipeline's services from the caller's: an extractor left unset reads nothing.
pipeline::PipelineServices pipeline_services(const ResummarizeServices& services) {
  pipeline::PipelineServices engines;
  engines.summarizer.summarize = services.summarize;
  engines.clock = services.clock;
  engines.summarizer.action_items = services.extract_action_items
                                        ? services.extract_action_items
                                        : [](const note::StructuredSummary&) { return std::vector<note::markdown::ActionItem>{}; };
  engines.summarizer.decisions = services.extract_decisions
                                     ? services.extract_decisions
                                     : [](const note::StructuredSummary&) { return std::vector<note::markdown::Decision>{}; };
  engines.summarizer.intents = services.extract_intents
                                   ? services.extract_intents
                                   : [](const note::StructuredSummary&) { return std::vector<note::markdown::Intent>{}; };
  return engines;
}

// A stage's failure as re-summarization reports it: an edit that came between the
// read and the rewrite is its own error.
ResummarizeError stage_error(const OrvaneError& error, const std::string& engine) {
  if (const auto* markdown = std::get_if<MarkdownError>(&error.value)) {
    if (std::holds_alternative<MarkdownError::ConcurrentModification>(markdown->value))
      return ResummarizeError(ResummarizeError::ConcurrentEdit{});
    return ResummarizeError(*markdown);
  }
  return ResummarizeError(ResummarizeError::SummarizeFailed{engine, error.text()});
}

// Whether the hosted notes service writes this note's summary, decided from the note
// as it is now (read without the lock: only the route depends on it).
summarize::cloud_notes::NotesRoute route_for(const fs::path& note, const config::Config& config) {
  if (auto text = base::util::read_file(note, 16u << 20)) {
    const note::markdown::SplitNote split = note::markdown::split_frontmatter(*text);
    if (!split.frontmatter.empty())
      if (auto fm = note::markdown::read_frontmatter(split.frontmatter))
        return summarize::cloud_notes::resolve_for_file(config, note, *fm);
  }
  return summarize::cloud_notes::resolve(config, summarize::cloud_notes::NotesAudience::NotMeeting);
}

// The engine in force (the rule every road shares); an error when none may run.
std::expected<std::string, ResummarizeError> engine_for(const config::Config& config, const summarize::cloud_notes::NotesRoute& route) {
  const std::string engine = pipeline::effective_summary_engine(config, route.gateway.has_value());
  if (engine != "none") return engine;
  if (route.reason == summarize::cloud_notes::RouteReason::Restricted || route.reason == summarize::cloud_notes::RouteReason::ExcludedSpace)
    return std::unexpected(ResummarizeError(ResummarizeError::ProviderFailed{
        "none", summarize::SummaryFailure::make("cloud.notes_private", std::nullopt, "private meeting").display()}));
  return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{"none", "disabled"}));
}

Result locked_run(const fs::path& note, const config::Config& config, const ResummarizeOptions& options,
                  const ResummarizeServices& services) {
  const std::string shown = note.string();
  const summarize::cloud_notes::NotesRoute route = route_for(note, config);
  auto chosen = engine_for(config, route);
  if (!chosen) return std::unexpected(chosen.error());
  const std::string engine = *chosen;

  auto held = note::MeetingMutation::lock(note, false);
  if (!held) return std::unexpected(ResummarizeError(held.error()));
  if (!held->target())
    return std::unexpected(ResummarizeError(
        MarkdownError(IoError(IoErrorKind::NotFound, fmt::format("{}: note not found", shown)))));
  auto read = held->read();
  if (!read) return std::unexpected(ResummarizeError(read.error()));
  const std::string& text = *read;

  const note::markdown::SplitNote split = note::markdown::split_frontmatter(text);
  if (split.frontmatter.empty())
    return std::unexpected(ResummarizeError(
        ResummarizeError::Unsupported{fmt::format("{} is not a Pellum artifact (no YAML frontmatter)", shown)}));
  auto parsed = note::markdown::read_frontmatter(split.frontmatter);
  if (!parsed) return std::unexpected(ResummarizeError(ResummarizeError::Frontmatter{parsed.error().text()}));
  const note::markdown::Frontmatter& fm = *parsed;
  if (auto refused = kind_refusal(fm, shown))
    return std::unexpected(ResummarizeError(ResummarizeError::Unsupported{*refused}));
  const std::string body(split.body);

  auto transcript = section(body, "Transcript");
  if (!transcript) return std::unexpected(transcript.error());
  if (!*transcript)
    return std::unexpected(ResummarizeError(
        ResummarizeError::Unsupported{fmt::format("{} has no non-empty '## Transcript' section", shown)}));
  auto user_notes = section(body, "Notes");
  if (!user_notes) return std::unexpected(user_notes.error());

  std::optional<notes::templates::Template> note_template;
  const std::optional<std::string> slug = options.template_slug ? options.template_slug : fm.template_slug;
  if (slug) {
    auto resolved = notes::templates::TemplateResolver().resolve(*slug);
    if (!resolved)
      return std::unexpected(ResummarizeError(ResummarizeError::TemplateUnavailable{*slug, resolved.error().text()}));
    note_template = std::move(*resolved);
  }

  const std::optional<std::string> template_slug = note_template ? slug : std::nullopt;
  // The saved note through the re-summarization schedule: the shared summary, structure
  // and write stages.
  pipeline::MeetingRun run = pipeline::saved_note_run(
      pipeline::SavedNote{.path = note,
                          .text = text,
                          .frontmatter = fm,
                          .body = body,
                          .transcript = **transcript,
                          .user_notes = *user_notes,
                          .roster = roster_names(fm),
                          .lock = &*held},
      config, route, std::move(note_template), template_slug);
  const pipeline::PipelineServices engines = pipeline_services(services);
  if (auto ran = pipeline::advance(run, engines, pipeline::RunStage::Summarize); !ran)
    return std::unexpected(stage_error(ran.error(), engine));
  const pipeline::SummaryRun& report = run.summary;
  if (report.coverage && !report.coverage->complete)
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{engine, report.coverage->message()}));
  if (!report.slots.summary) {
    if (report.failure)
      return std::unexpected(ResummarizeError(ResummarizeError::ProviderFailed{engine, report.failure->display()}));
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{
        engine, report.coverage ? report.coverage->message() : std::string("provider_error")}));
  }
  const note::StructuredSummary& summary = *report.slots.summary;
  if (jobs::resummarize::is_empty_summary(has_lists(summary), summary.text))
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{engine, "empty_summary"}));
  if (jobs::resummarize::is_unstructured_output(!fm.action_items.empty() || !fm.decisions.empty(), has_lists(summary), summary.text))
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{engine, "unstructured_output"}));
  if (auto ran = pipeline::advance(run, engines, pipeline::RunStage::Structure); !ran) return std::unexpected(stage_error(ran.error(), engine));

  const pipeline::SavedRewrite& rewrite = *run.structured.saved;
  const note::markdown::Frontmatter& next = run.structured.frontmatter;
  ResummarizeOutcome out;
  out.path = note;
  out.engine = engine;
  out.model = next.summarization ? next.summarization->model : std::string();
  out.new_ai_body = rewrite.summary_part;
  out.sections_replaced = rewrite.sections_replaced;
  out.merge_notes = rewrite.merge_notes;
  out.sections_kept = rewrite.sections_kept;
  out.action_items = next.action_items;
  out.decisions = next.decisions;
  out.template_slug = next.template_slug;
  out.duration_ms = report.ms;
  if (!options.apply) return out;

  if (auto ran = pipeline::advance(run, engines); !ran) return std::unexpected(stage_error(ran.error(), engine));
  carry_confirmations(note, text);
  out.written = true;
  out.backup_path = run.structured.saved->backup;
  return out;
}

}  // namespace

Result resummarize_meeting(const fs::path& note, const config::Config& config, const ResummarizeOptions& options,
                           const ResummarizeServices& services) {
  auto out = locked_run(note, config, options, services);
  // The derived views are refreshed once the note's lock is released.
  if (out && out->written && services.refresh_derived_views)
    out->derived_views = services.refresh_derived_views(note, config, options.ingest);
  return out;
}

}  // namespace orvane::jobs_worker::resummarize
