#include "orvane/agents_import/render.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "orvane/agents_import/importer.hpp"
#include "orvane/agents_import/structure.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/summarize/answer_reader.hpp"
#include "orvane/transcribe/language_detect.hpp"
#include "text_shape.hpp"

namespace orvane::agents_import {

namespace text = base::text;
namespace language_detect = transcribe::language_detect;

namespace {

bool is_fence(std::string_view line) {
  const std::string_view rest = line.substr(detail::leading_white_space(line));
  return rest.starts_with("```") || rest.starts_with("~~~");
}

// Imported lines are never read as the note's own sections, also inside a fence,
// where some readers still see a heading.
std::string shielded(std::string_view line) {
  return line.starts_with('#') ? fmt::format(" {}", line) : std::string(line);
}

std::string demoted(std::string_view line) {
  const std::size_t hashes = line.find_first_not_of('#');
  const std::size_t run = hashes == std::string_view::npos ? line.size() : hashes;
  const bool heading = run >= 1 && run <= 6 && (run == line.size() || line[run] == ' ');
  if (!heading) return std::string(line);
  return std::string(std::min<std::size_t>(run, 4) + 2, '#').append(line.substr(run));
}

std::string app_name(const ImportedMeeting& meeting) {
  return meeting.source == "granola" ? "Granola" : "another app";
}

}  // namespace

// The transcript says more about the spoken language than a summary someone wrote.
std::optional<std::string> language_guess(const ImportedMeeting& meeting) {
  if (meeting.transcript)
    if (std::optional<std::string> code = language_detect::detect(*meeting.transcript)) return code;
  if (meeting.summary) return language_detect::detect(*meeting.summary);
  return std::nullopt;
}

std::vector<std::string> import_tags(const ImportedMeeting& meeting) {
  return import_tags(meeting, language_guess(meeting));
}

std::vector<std::string> import_tags(const ImportedMeeting& meeting, const std::optional<std::string>& language) {
  std::vector<std::string> tags;
  if (language) tags.push_back("language:" + *language);
  if (meeting.title_needs_review) tags.emplace_back("title-needs-review");
  return tags;
}

std::optional<note::StructuredSummary> structured_summary(const ImportedMeeting& meeting) {
  if (!meeting.summary) return std::nullopt;
  return structured_summary(meeting, language_guess(meeting));
}

std::optional<note::StructuredSummary> structured_summary(const ImportedMeeting& meeting,
                                                          const std::optional<std::string>& language) {
  if (!meeting.summary) return std::nullopt;
  std::optional<note::StructuredSummary> summary = structure::summary_from_notes(*meeting.summary);
  if (!summary) return std::nullopt;
  summary->language = language;
  return summary;
}

std::string render_structured_sections(const note::StructuredSummary& summary) {
  const std::string key_points = summarize::render_key_points(summary);
  const std::string full = summarize::format_summary(summary);
  const std::string_view rest =
      full.starts_with(key_points) ? std::string_view(full).substr(key_points.size()) : std::string_view(full);
  std::string out;
  if (!text::is_blank(key_points)) out.append("## Summary\n\n").append(detail::trim_end(key_points)).append("\n\n");
  if (const std::string_view trimmed = text::trim_white_space(rest); !trimmed.empty())
    out.append(trimmed).append("\n\n");
  return out;
}

std::string provenance_line(const ImportedMeeting& meeting, bool organized) {
  const std::string app = app_name(meeting);
  std::string line = fmt::format("*Imported from {}, kept as {} wrote it.", app, app);
  if (organized) line.append(" The sections above were organized from these notes, not rewritten.");
  if (meeting.original_title) {
    std::string title = *meeting.original_title;
    std::erase(title, '*');  // a star would end the italic span
    line.append(fmt::format(" {} titled it \u201c{}\u201d.", app, title));
  }
  if (meeting.transcript && !meeting.transcript_has_speakers)
    line.append(" The transcript has no speaker names or timestamps.");
  line.push_back('*');
  return line;
}

std::string demote_headings(std::string_view input) {
  std::string out;
  bool fenced = false;
  bool first = true;
  for (std::string_view line : detail::split_lf(input)) {
    if (!first) out.push_back('\n');
    first = false;
    if (is_fence(line)) {
      out.append(line);
      fenced = !fenced;
    } else {
      out.append(fenced ? shielded(line) : demoted(line));
    }
  }
  return out;
}

std::string transcript_lines(std::string_view input) {
  std::string out;
  bool first = true;
  for (std::string_view line : detail::split_lf(input)) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(shielded(line));
  }
  return out;
}

std::string render_body(const ImportedMeeting& meeting) {
  std::string body;
  const std::optional<note::StructuredSummary> summary = structured_summary(meeting);
  if (summary) body.append(render_structured_sections(*summary));
  if (meeting.summary) {
    body.append(fmt::format("## {}\n\n", "Imported notes"));
    body.append(provenance_line(meeting, summary.has_value())).append("\n\n");
    body.append(detail::trim_end(demote_headings(*meeting.summary))).append("\n\n");
  }
  if (meeting.notes)
    body.append("## Notes\n\n").append(detail::trim_end(demote_headings(*meeting.notes))).append("\n\n");
  if (meeting.transcript)
    body.append("## Transcript\n\n").append(detail::trim_end(transcript_lines(*meeting.transcript))).append("\n");
  else if (body.empty())
    body = "## Transcript\n\n";
  return body;
}

note::markdown::Frontmatter frontmatter_for(const ImportedMeeting& meeting,
                                            const base::timefmt::DateTime& imported_at) {
  note::markdown::Frontmatter fm;
  fm.title = meeting.title;
  fm.type = note::markdown::ContentType::Meeting;
  fm.date = base::timefmt::to_local(meeting.created);
  fm.duration = "unknown";
  fm.source = meeting.source;
  fm.source_id = meeting.source_id;
  fm.source_sha256 = meeting.source_sha256;
  fm.imported_at = imported_at;
  fm.status = note::markdown::OutputStatus::Complete;
  fm.tags = import_tags(meeting);
  fm.attendees = meeting.attendees;
  if (const std::optional<note::StructuredSummary> summary = structured_summary(meeting)) {
    fm.action_items = pipeline::action_items_from_lines(summary->action_items);
    fm.decisions = pipeline::decisions_from_lines(summary->decisions);
  }
  return fm;
}

}  // namespace orvane::agents_import
