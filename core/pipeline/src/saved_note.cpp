#include "saved_note.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/note/frontmatter_patch.hpp"
#include "orvane/note/generated_sections.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/notes/notes_outline.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/pipeline/structure.hpp"
#include "orvane/summarize/answer_reader.hpp"

namespace orvane::pipeline::stages {

namespace {

namespace fs = std::filesystem;
namespace md = note::markdown;
namespace merge = jobs::resummarize;

using ActionItems = std::function<std::vector<md::ActionItem>(const note::StructuredSummary&)>;
using Decisions = std::function<std::vector<md::Decision>(const note::StructuredSummary&)>;
using Intents = std::function<std::vector<md::Intent>(const note::StructuredSummary&)>;

// Markers of the summary's lines, keyed by the matching key of the records built from them.
template <class Record, class Key>
std::map<std::string, std::string> markers(const std::vector<std::string>& lines, const std::vector<Record>& records,
                                           Key key) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < lines.size() && i < records.size(); ++i) {
    auto split = note::provenance::split_markers(lines[i]);
    if (split.stamp) out[merge::normalize_match_key(key(records[i]))] = *split.stamp;
  }
  return out;
}

std::optional<std::string> marker_for(const std::map<std::string, std::string>& index, const std::string& text) {
  auto it = index.find(merge::normalize_match_key(text));
  return it == index.end() ? std::nullopt : std::optional(it->second);
}

// The summary part under "## Summary": key points, then decisions, action items, open
// questions and commitments, each section only when it has lines.
std::string summary_part(const note::StructuredSummary& summary, const std::vector<md::ActionItem>& items,
                         const std::vector<md::Decision>& decisions, const ActionItems& read_items,
                         const Decisions& read_decisions) {
  const auto decision_marks =
      markers(summary.decisions, read_decisions(summary), [](const md::Decision& d) { return d.text; });
  const auto item_marks = markers(summary.action_items, read_items(summary), [](const md::ActionItem& a) { return a.task; });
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
      // The note keeps a speaker label it was given ("@SPEAKER_1: …"): the voice it names.
      const std::string text = note::markdown::owner_text(a.assignee) == note::markdown::OwnerText::Nobody
                                   ? a.task
                                   : fmt::format("@{}: {}", a.assignee, a.task);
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

bool listed(const std::vector<std::string>& names, std::string_view section) {
  return std::ranges::find(names, section) != names.end();
}

// What the rewrite leaves recorded as written: the new text of each section it wrote,
// and, for a section it kept as the user left it, the record that was there (the
// user's text is never recorded as Pellum's).
md::SectionDigests written_digests(const md::Frontmatter& fm, std::string_view body,
                                   const std::vector<std::string>& kept) {
  md::SectionDigests digests = md::generated_section_digests(body);
  const md::SectionDigests before = md::recorded_section_digests(fm);
  for (const std::string& name : kept) {
    digests.erase(name);
    if (const auto was = before.find(name); was != before.end()) digests.emplace(name, was->second);
  }
  return digests;
}

// The saved items and the summary's: merged, or the summary's alone; a section the
// user edited keeps the saved ones.
template <class T, class MergeFn>
merge::Merged<T> items_of(const std::vector<T>& saved, std::vector<T> fresh, bool merging, bool kept, MergeFn merge_fn) {
  if (kept) return {saved, {}};
  if (!merging) return {std::move(fresh), {}};
  return merge_fn(saved, fresh);
}

std::string with_line_break(std::string_view text, bool crlf) {
  if (!crlf) return std::string(text);
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace

StageResult structure_saved(MeetingRun& run, const PipelineServices& services) {
  const SavedNote& saved = *run.input.saved;
  const md::Frontmatter& fm = saved.frontmatter;
  const Summarizer& x = services.summarizer;
  const ActionItems read_items = x.action_items ? x.action_items : ActionItems(extract_action_items);
  const Decisions read_decisions = x.decisions ? x.decisions : Decisions(extract_decisions);
  const Intents read_intents = x.intents ? x.intents : Intents(extract_intents);
  const bool merging = run.schedule->merge_saved_items;

  note::StructuredSummary summary = *run.summary.slots.summary;
  notes::notes_outline::anchor_user_notes(summary, saved.user_notes, saved.transcript);
  // A section is the user's when they edited it in Pellum or its text is no longer
  // what Pellum last wrote there, whichever editor changed it.
  const std::vector<std::string> edited = md::user_edited_sections(fm, saved.body);
  auto items =
      items_of(fm.action_items, read_items(summary), merging, listed(edited, "Action Items"), merge::merge_action_items);
  auto decisions =
      items_of(fm.decisions, read_decisions(summary), merging, listed(edited, "Decisions"), merge::merge_decisions);

  auto kept = merge::keep_edited_sections(summary_part(summary, items.items, decisions.items, read_items, read_decisions),
                                          saved.body, edited);
  if (!kept) return std::unexpected(OrvaneError(kept.error()));
  SavedRewrite& out = run.structured.saved.emplace();
  out.summary_part = std::move(kept->first);
  out.sections_kept = std::move(kept->second);
  if (run.summary.coverage) out.summary_part += "\n\n> " + run.summary.coverage->message() + "\n";
  auto spliced = merge::splice_ai_sections(saved.body, out.summary_part);
  if (!spliced) return std::unexpected(OrvaneError(spliced.error()));
  out.body = std::move(spliced->first);
  out.sections_replaced = std::move(spliced->second);
  // A section put back as the user left it was not replaced.
  std::erase_if(out.sections_replaced, [&](const std::string& name) { return listed(out.sections_kept, name); });
  for (auto* notes : {&items.notes, &decisions.notes})
    for (const auto& n : *notes)
      if (!std::holds_alternative<merge::MergeOutcome::Carried>(n.outcome.value)) out.merge_notes.push_back(n);

  md::Frontmatter next = fm;
  next.action_items = items.items;
  next.decisions = decisions.items;
  // The other intents come from the summary's other sections: its action items and
  // decisions are the merged ones above.
  note::StructuredSummary rest = summary;
  rest.action_items.clear();
  rest.decisions.clear();
  const std::vector<md::Intent> fresh_intents = merge::intents_from_merged(items.items, decisions.items, read_intents(rest));
  next.intents = merge::merge_intents(fresh_intents, fm.intents, edited);
  // People and projects follow the merged items, by the structure step every road
  // takes, over the saved note: its title, context and tags, its attendees with the
  // people the summary names (as the note's first summary had them). Its items were
  // named when the note was first made: the speaker map is not applied again.
  const std::vector<std::string> attendees = merge_attendees(fm.normalized_attendees(), run.summary.slots.participants);
  StructureOutcome linked = structure_items({.title = fm.title,
                                             .extraction_text = fm.context,
                                             .config = run.input.config,
                                             .attributions = {},
                                             .attendees = attendees,
                                             .tags = fm.tags,
                                             .action_items = next.action_items,
                                             .decisions = next.decisions,
                                             .intents = fresh_intents,
                                             .withhold = {}});
  next.entities = std::move(linked.entities);
  next.people = std::move(linked.people);
  next.template_slug = run.input.template_name;
  const std::optional<summarize::PellumAiOutcome>& gateway = run.summary.gateway;
  next.summarization = md::SummarizationHealth{
      "ok",
      (gateway ? gateway->model_hint() : std::nullopt).value_or(run.summary.model_hint),
      run.input.template_name,
      run.summary.ms,
      gateway && gateway->failure ? std::optional(gateway->failure->code) : std::nullopt,
      base::timefmt::rfc3339_local(services.clock.now())};
  merge::clear_summarize_warnings(next);
  md::record_section_digests(next, written_digests(fm, out.body, out.sections_kept));
  // The rewritten meeting is told to the webhooks by its id: one another note held too
  // is made its own in this rewrite.
  if (const auto id = md::meeting_id_to_write(run.input.config.output_dir, saved.path, saved.text))
    md::record_meeting_id(next, *id);
  run.structured.frontmatter = std::move(next);
  return {};
}

StageResult write_saved(MeetingRun& run) {
  const SavedNote& saved = *run.input.saved;
  SavedRewrite& rewrite = *run.structured.saved;
  // The rewrite is guarded by the caller's hold on the note; without one it is refused.
  if (saved.lock == nullptr)
    return std::unexpected(OrvaneError(
        MarkdownError(MarkdownError::RenameRefused{"a saved note is rewritten only under its mutation lock"})));
  const bool crlf = saved.text.find("\r\n") != std::string::npos;
  const std::string nl = crlf ? "\r\n" : "\n";
  // Only the keys the pass changed are rewritten: the user's date with its offset, their
  // quoting and layout stay. A block that cannot be patched is written whole.
  std::string head;
  const std::string_view block = md::split_frontmatter(saved.text).frontmatter;
  if (auto patched = md::patched_frontmatter(block, saved.frontmatter, run.structured.frontmatter)) {
    // The block ends before the "\n" of its closing line, so a CRLF block keeps its "\r".
    head = "---" + *patched + "\n---" + nl + nl;
  } else {
    auto yaml = md::write_frontmatter(run.structured.frontmatter);
    if (!yaml)
      return std::unexpected(OrvaneError(MarkdownError(
          MarkdownError::SerializationError{fmt::format("failed to serialize frontmatter: {}", yaml.error().text())})));
    head = "---" + nl + with_line_break(*yaml, crlf) + "---" + nl + nl;
  }
  std::string_view body = rewrite.body;
  while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.remove_prefix(1);
  const std::string document = head + std::string(body);

  const std::size_t keep = run.schedule->backups_kept;
  std::optional<fs::path> backup;
  if (keep > 0) backup = merge::timestamped_backup_path(saved.path, merge::next_backup_timestamp());
  if (auto written = md::atomic_rewrite_preserving_mode_guarded(*saved.lock, document, saved.text, backup); !written)
    return std::unexpected(OrvaneError(written.error()));
  rewrite.backup = backup;
  run.written.path = saved.path;
  run.written.title = run.structured.frontmatter.title;
  if (keep > 0) merge::prune_resummarize_backups(saved.path, keep);
  return {};
}

}  // namespace orvane::pipeline::stages
