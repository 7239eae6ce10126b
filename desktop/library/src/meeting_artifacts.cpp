#include "orvane/desktop_library/meeting_artifacts.hpp"

#include <fmt/core.h>
#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/note_sections.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/desktop_state/library_records.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::desktop_library::commands {

namespace {

namespace md = note::markdown;

constexpr std::string_view summary_placeholder =
    "- Add a concise recap of what happened.\n- Pull the strongest 2-3 moments from the meeting.";
constexpr std::string_view questions_placeholder = "- Add unresolved questions worth carrying into the next conversation.";
constexpr std::string_view decisions_placeholder = "- Add any decisions that should carry forward.";
constexpr std::string_view actions_placeholder = "- Add the next actions and owners.";
constexpr std::string_view attendees_placeholder = "_Add attendees if needed._";

// The text of the first section whose heading, as written, reads `name` in any ASCII
// case; none when there is no such section.
std::optional<std::string> first_section(const std::vector<NoteSection>& sections, std::string_view name) {
  for (const NoteSection& section : sections)
    if (base::text::equals_ignore_ascii_case(section.heading, name)) return section.body;
  return std::nullopt;
}

std::string lines_or(const std::vector<std::string>& lines, std::string_view placeholder) {
  return lines.empty() ? std::string(placeholder) : fmt::format("{}", fmt::join(lines, "\n"));
}

struct Values {
  std::string title, date, slug, summary, questions, decisions, actions, attendees;
};

std::string body_of(std::string_view kind, const Values& v, std::string_view meeting_path) {
  if (kind == "follow-up-email")
    return fmt::format(
        "# Subject\n\nFollow-up: {}\n\n# Email Draft\n\nHi team,\n\nThanks again for the conversation. Here is a recap "
        "and the next steps.\n\n## Key Points\n\n{}\n\n## Decisions\n\n{}\n\n## Action Items\n\n{}\n\n## Open "
        "Questions\n\n{}\n\nBest,\n\n[Your name]\n",
        v.title, v.summary, v.decisions, v.actions, v.questions);
  if (kind == "meeting-brief")
    return fmt::format(
        "# Objective\n\nState what this next meeting needs to accomplish.\n\n## Context\n\n- Source meeting: [{}]({})\n- "
        "Attendees: {}\n\n## What Happened Last Time\n\n{}\n\n## Decisions Already Made\n\n{}\n\n## Open "
        "Questions\n\n{}\n\n## Suggested Agenda\n\n- Start with the highest-stakes question\n- Confirm any blocked action "
        "items\n- End with explicit owners and dates\n\n## Notes\n\n- Add prep notes here.\n",
        v.title, meeting_path, v.attendees, v.summary, v.decisions, v.questions);
  if (kind == "debrief-memo")
    return fmt::format(
        "# Summary\n\n{}\n\n## Decisions\n\n{}\n\n## Action Items\n\n{}\n\n## Open Questions\n\n{}\n\n## Next Move\n\n- "
        "Write the next action the team should take from this conversation.\n",
        v.summary, v.decisions, v.actions, v.questions);
  return fmt::format(
      "# Decision\n\nWrite the one decision this memo is locking in.\n\n## Why This Decision\n\n{}\n\n## Decision "
      "Details\n\n{}\n\n## Implications\n\n- Add the operational, product, or relationship implications of this "
      "decision.\n\n## Action Items\n\n{}\n\n## Open Questions / Risks\n\n{}\n",
      v.summary, v.decisions, v.actions, v.questions);
}

std::optional<std::string> title_for(std::string_view kind, std::string_view meeting) {
  if (kind == "follow-up-email") return fmt::format("Follow-up Email - {}", meeting);
  if (kind == "meeting-brief") return fmt::format("Meeting Brief - {}", meeting);
  if (kind == "debrief-memo") return fmt::format("Debrief Memo - {}", meeting);
  if (kind == "decision-memo") return fmt::format("Decision Memo - {}", meeting);
  return std::nullopt;
}

std::string normalized_kind(std::string_view kind) {
  return base::text::ascii_lower(base::text::trim_white_space(kind));
}

std::expected<void, ArtifactError> known_kind(std::string_view kind) {
  if (title_for(kind, "")) return {};
  return std::unexpected(ArtifactError::UnknownTemplate{std::string(kind)});
}

}  // namespace

std::expected<ArtifactText, ArtifactError> meeting_artifact_text(std::string_view meeting_path,
                                                                std::string_view note_text, std::string_view kind) {
  const auto split = md::split_frontmatter(note_text);
  auto fm = md::read_frontmatter(split.frontmatter);
  if (!fm) return std::unexpected(ArtifactError::BadFrontmatter{std::move(fm.error())});
  if (auto known = known_kind(kind); !known) return std::unexpected(std::move(known.error()));

  Values v;
  v.title = std::string(base::text::trim_white_space(fm->title));
  // The reader moves the date into this machine's zone; the note's own offset is in its text.
  auto date = fm->date;
  if (const auto raw = md::extract_field(split.frontmatter, "date")) {
    if (auto own = base::timefmt::parse_rfc3339(*raw)) date = *own;
  }
  v.date = base::timefmt::format_rfc3339(date);
  v.slug = slugify(v.title);
  const std::vector<NoteSection> sections = localized_headings(split.body);
  const auto summary = first_section(sections, "summary");
  const auto questions = first_section(sections, "open questions");
  v.summary = desktop_state::commands::join_lines(summary ? std::optional<std::string_view>(*summary) : std::nullopt,
                                                  summary_placeholder);
  v.questions = desktop_state::commands::join_lines(
      questions ? std::optional<std::string_view>(*questions) : std::nullopt, questions_placeholder);
  std::vector<std::string> decisions;
  for (const auto& d : fm->decisions) decisions.push_back(fmt::format("- {}", d.text));
  v.decisions = lines_or(decisions, decisions_placeholder);
  std::vector<std::string> actions;
  for (const auto& a : fm->action_items)
    actions.push_back(fmt::format("- {}: {}{}", a.assignee, a.task, a.due ? fmt::format(" (due {})", *a.due) : ""));
  v.actions = lines_or(actions, actions_placeholder);
  v.attendees = fm->attendees.empty() ? std::string(attendees_placeholder) : fmt::format("{}", fmt::join(fm->attendees, ", "));

  ArtifactText out;
  out.title = *title_for(kind, v.title);
  out.slug = v.slug;
  out.text = fmt::format("---\ntitle: {}\nartifact_type: {}\nsource_meeting: {}\nsource_title: {}\nsource_date: {}\nlinked_slug: {}\n---\n\n",
                         out.title, kind, meeting_path, v.title, v.date, v.slug) +
             body_of(kind, v, meeting_path);
  return out;
}

std::expected<ArtifactFile, ArtifactError> create_artifact_from_meeting(std::string_view meeting_path,
                                                                       std::string_view kind,
                                                                       const config::Config& config,
                                                                       std::string_view today) {
  const fs::path note(meeting_path);
  if (auto valid = jobs::new_note::validate_meeting_path(note, config.output_dir); !valid)
    return std::unexpected(ArtifactError::MeetingPath{std::move(valid.error())});
  auto note_text = desktop_main::commands::read_utf8_file(note);
  if (!note_text) return std::unexpected(ArtifactError::MeetingNotRead{note_text.error().text()});
  const auto split = md::split_frontmatter(*note_text);
  if (auto fm = md::read_frontmatter(split.frontmatter); !fm)
    return std::unexpected(ArtifactError::BadFrontmatter{std::move(fm.error())});
  auto folder = artifacts_dir(config);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string normalized = normalized_kind(kind);
  auto artifact = meeting_artifact_text(meeting_path, *note_text, normalized);
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  auto written = write_new_text_file(*folder, fmt::format("{}-{}-{}", today, normalized, artifact->slug), "md", artifact->text);
  if (!written) return std::unexpected(std::move(written.error()));
  return ArtifactFile{desktop_state::commands::path_text(*written), std::move(artifact->title), normalized,
                      std::move(artifact->text)};
}

}  // namespace orvane::desktop_library::commands
