// Re-summarizing an existing note under its mutation lock.
#include "orvane/jobs_worker/resummarize.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <chrono>
#include <map>

#include "orvane/base/util/files.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/notes/notes_outline.hpp"
#include "orvane/notes/templates.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/enrichment.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/structure.hpp"
#include "orvane/speakers/calendar_roster.hpp"
#include "orvane/summarize/answer_reader.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "orvane/summarize/provider_clients.hpp"

namespace orvane::jobs_worker::resummarize {

namespace fs = std::filesystem;
using Result = std::expected<ResummarizeOutcome, ResummarizeError>;

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool has_lists(const note::StructuredSummary& s) {
  return !s.key_points.empty() || !s.decisions.empty() || !s.action_items.empty() || !s.open_questions.empty() ||
         !s.commitments.empty();
}

// Markers of the summary's lines, keyed by the matching key of the records built from them.
template <class Record, class Key>
std::map<std::string, std::string> markers(const std::vector<std::string>& lines, const std::vector<Record>& records,
                                           Key key) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < lines.size() && i < records.size(); ++i) {
    auto split = note::provenance::split_markers(lines[i]);
    if (split.stamp) out[jobs::resummarize::normalize_match_key(key(records[i]))] = *split.stamp;
  }
  return out;
}

std::optional<std::string> marker_for(const std::map<std::string, std::string>& index, const std::string& text) {
  auto it = index.find(jobs::resummarize::normalize_match_key(text));
  return it == index.end() ? std::nullopt : std::optional(it->second);
}

// The section of a given name in the body: its text when it holds anything.
std::expected<std::optional<std::string>, ResummarizeError> section(std::string_view body, std::string_view name) {
  auto found = note::markdown::find_unique_section(body, name);
  if (!found) return std::unexpected(ResummarizeError(found.error()));
  if (!*found) return std::optional<std::string>();
  std::string text = note::markdown::section_text(body, **found);
  if (blank(text)) return std::optional<std::string>();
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

// People and projects follow the merged items, by the structure step every road
// takes, over the saved note: its title, context, attendees and tags. Its items were
// named when the note was first made: the speaker map is not applied again.
void link_entities(note::markdown::Frontmatter& next, const note::markdown::Frontmatter& old,
                   const std::vector<note::markdown::Intent>& intents, const config::Config& config) {
  const std::vector<std::string> attendees = old.normalized_attendees();
  pipeline::StructureOutcome linked = pipeline::structure_items({.title = old.title,
                                                                 .extraction_text = old.context,
                                                                 .config = config,
                                                                 .attributions = {},
                                                                 .attendees = attendees,
                                                                 .tags = old.tags,
                                                                 .action_items = next.action_items,
                                                                 .decisions = next.decisions,
                                                                 .intents = intents,
                                                                 .withhold = {}});
  next.entities = std::move(linked.entities);
  next.people = std::move(linked.people);
}

std::string with_line_break(std::string_view text, bool crlf) {
  if (!crlf) return std::string(text);
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace

std::string render_ai_body(const note::StructuredSummary& summary, const std::vector<note::markdown::ActionItem>& items,
                           const std::vector<note::markdown::Decision>& decisions, const ResummarizeServices& services) {
  std::map<std::string, std::string> decision_marks, item_marks;
  if (services.extract_decisions)
    decision_marks = markers(summary.decisions, services.extract_decisions(summary),
                             [](const note::markdown::Decision& d) { return d.text; });
  if (services.extract_action_items)
    item_marks = markers(summary.action_items, services.extract_action_items(summary),
                         [](const note::markdown::ActionItem& a) { return a.task; });
  std::string body = summarize::render_key_points(summary);
  if (!decisions.empty()) {
    body += "\n## Decisions\n\n";
    for (const auto& d : decisions) {
      auto mark = marker_for(decision_marks, d.text);
      body += fmt::format("- [x] {}\n", mark ? fmt::format("{} [{}]", d.text, *mark) : d.text);
    }
  }
  if (!items.empty()) {
    body += "\n## Action Items\n\n";
    for (const auto& a : items) {
      const std::string text = a.assignee == "unassigned" ? a.task : fmt::format("@{}: {}", a.assignee, a.task);
      const bool from_notes = a.source == "notes";
      body += fmt::format("- [{}] {}\n", a.status == "done" ? "x" : " ",
                          note::provenance::with_marks(text, from_notes ? std::nullopt : marker_for(item_marks, a.task),
                                                 from_notes));
    }
  }
  for (const auto& [heading, lines] : {std::pair{"Open Questions", &summary.open_questions},
                                       std::pair{"Commitments", &summary.commitments}}) {
    if (lines->empty()) continue;
    body += fmt::format("\n## {}\n\n", heading);
    for (const auto& line : *lines) body += fmt::format("- {}\n", note::provenance::display_line(line));
  }
  return body;
}

namespace {

// Everything up to the backups' pruning, under the note's mutation lock.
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

  // The summary is the shared summary stage's, over the saved note.
  pipeline::MeetingRun run = pipeline::saved_note_run(
      pipeline::SavedNote{.path = note,
                          .text = text,
                          .frontmatter = fm,
                          .body = body,
                          .transcript = **transcript,
                          .user_notes = *user_notes,
                          .roster = roster_names(fm)},
      config, route, note_template);
  pipeline::PipelineServices engines;
  engines.summarizer.summarize = services.summarize;
  engines.clock = services.clock;
  if (auto ran = pipeline::advance(run, engines, pipeline::RunStage::Summarize); !ran)
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{engine, ran.error().text()}));
  const pipeline::SummaryRun& report = run.summary;
  if (report.coverage && !report.coverage->complete)
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{engine, report.coverage->message()}));
  if (!report.slots.summary) {
    if (report.failure)
      return std::unexpected(ResummarizeError(ResummarizeError::ProviderFailed{engine, report.failure->display()}));
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{
        engine, report.coverage ? report.coverage->message() : std::string("provider_error")}));
  }
  const std::uint64_t duration_ms = report.ms;

  note::StructuredSummary summary = *report.slots.summary;
  if (jobs::resummarize::is_empty_summary(has_lists(summary), summary.text))
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{engine, "empty_summary"}));
  if (jobs::resummarize::is_unstructured_output(!fm.action_items.empty() || !fm.decisions.empty(), has_lists(summary), summary.text))
    return std::unexpected(ResummarizeError(ResummarizeError::SummarizeFailed{engine, "unstructured_output"}));
  notes::notes_outline::anchor_user_notes(summary, *user_notes ? std::optional<std::string_view>(**user_notes) : std::nullopt,
                                   **transcript);

  const auto fresh_items =
      services.extract_action_items ? services.extract_action_items(summary) : std::vector<note::markdown::ActionItem>{};
  const auto fresh_decisions =
      services.extract_decisions ? services.extract_decisions(summary) : std::vector<note::markdown::Decision>{};
  const auto& edited = fm.edited_sections;
  jobs::resummarize::Merged<note::markdown::ActionItem> items = std::find(edited.begin(), edited.end(), "Action Items") != edited.end()
                                           ? jobs::resummarize::Merged<note::markdown::ActionItem>{fm.action_items, {}}
                                           : jobs::resummarize::merge_action_items(fm.action_items, fresh_items);
  jobs::resummarize::Merged<note::markdown::Decision> decisions = std::find(edited.begin(), edited.end(), "Decisions") != edited.end()
                                             ? jobs::resummarize::Merged<note::markdown::Decision>{fm.decisions, {}}
                                             : jobs::resummarize::merge_decisions(fm.decisions, fresh_decisions);

  auto kept = jobs::resummarize::keep_edited_sections(render_ai_body(summary, items.items, decisions.items, services), body, edited);
  if (!kept) return std::unexpected(ResummarizeError(kept.error()));
  std::string ai_body = std::move(kept->first);
  if (report.coverage) ai_body += "\n\n> " + report.coverage->message() + "\n";
  auto spliced = jobs::resummarize::splice_ai_sections(body, ai_body);
  if (!spliced) return std::unexpected(ResummarizeError(spliced.error()));

  ResummarizeOutcome out;
  out.path = note;
  out.engine = engine;
  out.model = (report.gateway ? report.gateway->model_hint() : std::nullopt)
                  .value_or(summarize::summarization_model_hint(config, false));
  out.new_ai_body = ai_body;
  out.sections_replaced = spliced->second;
  for (auto* notes : {&items.notes, &decisions.notes})
    for (const auto& n : *notes)
      if (!std::holds_alternative<jobs::resummarize::MergeOutcome::Carried>(n.outcome.value)) out.merge_notes.push_back(n);
  out.sections_kept = kept->second;
  out.action_items = items.items;
  out.decisions = decisions.items;
  out.template_slug = note_template ? slug : std::nullopt;
  out.duration_ms = duration_ms;
  if (!options.apply) return out;

  note::markdown::Frontmatter next = fm;
  next.action_items = items.items;
  next.decisions = decisions.items;
  // The other intents come from the summary's other sections: its action items and
  // decisions are the merged ones above.
  note::StructuredSummary rest = summary;
  rest.action_items.clear();
  rest.decisions.clear();
  const auto other = services.extract_intents ? services.extract_intents(rest) : std::vector<note::markdown::Intent>{};
  const std::vector<note::markdown::Intent> fresh_intents = jobs::resummarize::intents_from_merged(items.items, decisions.items, other);
  next.intents = jobs::resummarize::merge_intents(fresh_intents, fm.intents, edited);
  link_entities(next, fm, fresh_intents, config);
  next.template_slug = out.template_slug;
  next.summarization = note::markdown::SummarizationHealth{"ok", out.model, out.template_slug, duration_ms,
                                                     report.gateway && report.gateway->failure
                                                         ? std::optional(report.gateway->failure->code)
                                                         : std::nullopt,
                                                     base::timefmt::rfc3339_local(services.clock.now())};
  jobs::resummarize::clear_summarize_warnings(next);
  auto yaml = note::markdown::write_frontmatter(next);
  if (!yaml)
    return std::unexpected(ResummarizeError(MarkdownError(
        MarkdownError::SerializationError{fmt::format("failed to serialize frontmatter: {}", yaml.error().text())})));
  const bool crlf = text.find("\r\n") != std::string::npos;
  const std::string nl = crlf ? "\r\n" : "\n";
  std::string_view new_body = spliced->first;
  while (!new_body.empty() && (new_body.front() == '\n' || new_body.front() == '\r')) new_body.remove_prefix(1);
  const std::string document = "---" + nl + with_line_break(*yaml, crlf) + "---" + nl + nl + std::string(new_body);

  const fs::path backup = jobs::resummarize::timestamped_backup_path(note, jobs::resummarize::next_backup_timestamp());
  if (auto written = note::markdown::atomic_rewrite_preserving_mode_guarded(*held, document, text, backup); !written) {
    if (std::holds_alternative<MarkdownError::ConcurrentModification>(written.error().value))
      return std::unexpected(ResummarizeError(ResummarizeError::ConcurrentEdit{}));
    return std::unexpected(ResummarizeError(written.error()));
  }
  out.written = true;
  out.backup_path = backup;
  jobs::resummarize::prune_resummarize_backups(note, 3);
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
