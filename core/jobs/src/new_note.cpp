// Plain notes and the recordings started from them.
#include "orvane/jobs/new_note.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/frontmatter_patch.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"

namespace orvane::jobs::new_note {

namespace fs = std::filesystem;

namespace {

bool control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Inside `root` component by component; both already canonical.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

std::expected<fs::path, std::string> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec).text());
  return resolved;
}

// An existing note to its canonical path; a missing one by its resolved folder.
std::expected<fs::path, std::string> resolve_note(const fs::path& note) {
  if (base::util::exists_no_follow(note)) return resolved(note);
  auto folder = resolved(note.parent_path().empty() ? fs::path(".") : note.parent_path());
  if (!folder) return folder;
  return *folder / note.filename();
}

std::string notes_section(std::string_view body) {
  auto sections = note::markdown::find_sections(body, "Notes");
  if (sections.empty()) return {};
  return std::string(body.substr(sections.front().body_start, sections.front().end - sections.front().body_start));
}

}  // namespace

std::string NoteError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NotFound>) return "note not found";
        else if constexpr (std::is_same_v<E, NotANote>) return "not a note";
        else if constexpr (std::is_same_v<E, Changed>) return "the note changed";
        else if constexpr (std::is_same_v<E, TooLarge>) return "the notes are too long";
        else if constexpr (std::is_same_v<E, OutsideLibrary>) return "This note is outside your Library.";
        else if constexpr (std::is_same_v<E, NotInLibrary>) return "Choose a note in your Library.";
        else if constexpr (std::is_same_v<E, NotMarkdownFile>) return "meeting path must point to a .md file";
        else if constexpr (std::is_same_v<E, OutsideMeetings>) return fmt::format("meeting path must be inside {}", e.root.string());
        else return e.message;
      },
      value);
}

std::string clean_title(std::string_view title) {
  std::string kept;
  for (std::size_t i = 0; i < title.size();) {
    const base::text::Scalar c = base::text::decode(title, i);
    if (!c.valid || !control(c.value)) kept.append(title.substr(i, c.size));
    i += c.size;
  }
  std::string_view trimmed = base::text::trim_white_space(kept);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < trimmed.size() && chars < 200; ++chars) {
    const base::text::Scalar c = base::text::decode(trimmed, i);
    out.append(trimmed.substr(i, c.size));
    i += c.size;
  }
  return out.empty() ? std::string(untitled) : out;
}

std::vector<std::string> note_lines(std::string_view text) {
  std::vector<std::string> points;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::text::trim_white_space(line);
    if (line.starts_with("- ") || line.starts_with("* ")) line = base::text::trim_white_space(line.substr(2));
    if (line.empty() || line == "-") continue;
    points.emplace_back(line);
  }
  return points;
}

std::expected<LoadedNote, NoteError> load_note(const fs::path& library, const fs::path& note) {
  if (!base::util::exists_no_follow(note)) return std::unexpected(NoteError{NoteError::NotFound{}});
  if (!validate_meeting_path(note, library)) return std::unexpected(NoteError{NoteError::NotANote{}});
  auto path = resolved(note);
  if (!path) return std::unexpected(NoteError{NoteError::Failed{path.error()}});
  // Checked again on the resolved path: a link swapped in after the check above must
  // not lead the read outside the library.
  auto root = resolved(library);
  if (!root || !inside(*path, *root)) return std::unexpected(NoteError{NoteError::NotANote{}});
  auto text = base::util::read_file(*path, 16u << 20);
  if (!text) return std::unexpected(NoteError{NoteError::Failed{text.error().text()}});
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(*text);
  if (split.frontmatter.empty()) return std::unexpected(NoteError{NoteError::NotANote{}});
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm || fm->type != note::markdown::ContentType::Note) return std::unexpected(NoteError{NoteError::NotANote{}});
  LoadedNote loaded{*path, *text, std::move(*fm), std::string(split.body)};
  return loaded;
}

namespace {

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const base::text::Scalar c = base::text::decode(s, i);
    if (c.valid && control(c.value)) return true;
    i += c.size;
  }
  return false;
}

bool usable_id(std::string_view id) {
  return id.size() <= 1024 && !base::text::trim_white_space(id).empty() && !has_control(id);
}

std::optional<note::markdown::CalendarAssociation> checked(const std::optional<NoteAssociation>& a) {
  if (!a || !usable_id(a->id) || !usable_id(a->calendar_id) || a->account.size() > 320) return std::nullopt;
  auto start = base::timefmt::parse_rfc3339(a->start);
  if (!start) return std::nullopt;
  return note::markdown::CalendarAssociation{a->id, a->account, a->calendar_id, base::timefmt::format_rfc3339_z(*start)};
}

NoteError changed() { return NoteError{NoteError::Changed{}}; }

// The rebuilt body with `points` as its Notes section.
std::string with_notes(std::string_view body, const std::vector<std::string>& points,
                       const std::optional<note::markdown::SectionRange>& range) {
  std::string list;
  for (const auto& p : points) list += fmt::format("- {}\n", p);
  if (!range) {
    std::string_view rest = body;
    while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);
    return "## Notes\n\n" + list + "\n" + std::string(rest);
  }
  const auto heading_end = body.find('\n', range->heading_start);
  const std::size_t after_heading = heading_end == std::string_view::npos ? body.size() : heading_end + 1;
  const std::string rest(body.substr(range->end));
  std::string out = std::string(body.substr(0, after_heading)) + "\n" + list;
  if (!list.empty() && !rest.empty()) out += "\n";
  return out + rest;
}

}  // namespace

void apply_event(note::markdown::Frontmatter& fm, const std::optional<NoteEvent>& event) {
  if (!event) {
    fm.calendar_event.reset();
    fm.calendar_association.reset();
    fm.attendees.clear();
    return;
  }
  const std::string title = clean_title(event->title);
  fm.calendar_event = title == untitled ? std::nullopt : std::optional(title);
  fm.calendar_association = checked(event->association);
  fm.attendees.clear();
  for (const auto& a : event->attendees) {
    std::string name(base::text::trim_white_space(a));
    if (name.empty()) continue;
    fm.attendees.push_back(std::move(name));
    if (fm.attendees.size() == 200) break;
  }
}

std::expected<fs::path, NoteError> create(const config::Config& config, std::string_view title,
                                          const std::optional<NoteEvent>& event) {
  note::markdown::Frontmatter fm;
  fm.title = clean_title(title);
  fm.type = note::markdown::ContentType::Note;
  fm.date = base::timefmt::to_local(base::timefmt::Clock::now());
  fm.duration = "";
  apply_event(fm, event);
  auto written = note::markdown::write_new_artifact(fm, "## Notes\n\n", config);
  if (!written) return std::unexpected(NoteError::Failed{written.error().text()});
  return std::move(*written);
}

std::expected<void, NoteError> save(const config::Config& config, const fs::path& note, const NoteChanges& changes) {
  auto held = note::MeetingMutation::lock(note, false);
  if (!held) {
    if (std::holds_alternative<MarkdownError::ConcurrentModification>(held.error().value)) return std::unexpected(changed());
    if (const IoError* io = held.error().cause(); io && io->kind() == IoErrorKind::NotFound)
      return std::unexpected(NoteError{NoteError::NotFound{}});
    return std::unexpected(NoteError{NoteError::Failed{held.error().text()}});
  }
  if (!held->target()) return std::unexpected(NoteError{NoteError::NotFound{}});
  auto loaded = load_note(config.output_dir, note);
  if (!loaded) return std::unexpected(loaded.error());
  const std::string& body = loaded->body;
  if (note::markdown::find_sections(body, "Notes").size() > 1) return std::unexpected(changed());
  auto range = note::markdown::find_unique_section(body, "Notes");
  if (!range) return std::unexpected(changed());
  const std::vector<std::string> current = *range ? note_lines(note::markdown::section_text(body, **range)) : std::vector<std::string>{};
  // A field the file already holds as this save writes it is no conflict, whichever
  // window wrote it first: there is nothing of another window's to overwrite.
  const bool notes_held = changes.notes && note_lines(*changes.notes) == current;
  if (changes.expected && !notes_held && note_lines(*changes.expected) != current) return std::unexpected(changed());
  note::markdown::Frontmatter fm = loaded->frontmatter;
  const bool title_held = changes.title && clean_title(*changes.title) == fm.title;
  if (changes.expected_title && !title_held && clean_title(*changes.expected_title) != fm.title)
    return std::unexpected(changed());
  std::string new_body = body;
  if (changes.notes) {
    if (changes.notes->size() > max_notes_bytes) return std::unexpected(NoteError{NoteError::TooLarge{}});
    new_body = with_notes(body, note_lines(*changes.notes), *range);
  }
  if (changes.title) fm.title = clean_title(*changes.title);
  if (changes.event) apply_event(fm, *changes.event);
  std::string_view rest = new_body;
  while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);
  std::string document;
  // Only the keys this save changed are rewritten: the user's date with its offset,
  // their quoting and layout stay. A block that cannot be patched is written whole.
  const std::string_view block = note::markdown::split_frontmatter(loaded->text).frontmatter;
  if (auto patched = note::markdown::patched_frontmatter(block, loaded->frontmatter, fm)) {
    document = fmt::format("---{}\n---\n\n{}", *patched, rest);
  } else {
    auto yaml = note::markdown::write_frontmatter(fm);
    if (!yaml) return std::unexpected(NoteError{NoteError::Failed{yaml.error().text()}});
    document = fmt::format("---\n{}---\n\n{}", *yaml, rest);
  }
  if (document == loaded->text) return {};
  auto written = note::markdown::atomic_rewrite_preserving_mode_guarded(*held, document, loaded->text);
  if (!written) {
    if (std::holds_alternative<MarkdownError::ConcurrentModification>(written.error().value)) return std::unexpected(changed());
    return std::unexpected(NoteError{NoteError::Failed{written.error().text()}});
  }
  return {};
}

std::expected<RecordingNote, NoteError> for_recording(const config::Config& config, const fs::path& note) {
  auto lock = note::MeetingMutation::existing(note);
  if (!lock) {
    // A note that is gone is said so, as a save says it.
    if (const IoError* io = lock.error().cause(); io && io->kind() == IoErrorKind::NotFound)
      return std::unexpected(NoteError{NoteError::NotFound{}});
    return std::unexpected(NoteError{NoteError::Failed{lock.error().text()}});
  }
  auto loaded = load_note(config.output_dir, note);
  if (!loaded) return std::unexpected(loaded.error());
  const note::markdown::Frontmatter& fm = loaded->frontmatter;
  RecordingNote out;
  out.notes = note_lines(notes_section(loaded->body));
  if (fm.title != untitled) out.title = fm.title;
  if (fm.calendar_event) {
    calendar::CalendarEvent event;
    event.title = *fm.calendar_event;
    if (const auto& a = fm.calendar_association) {
      event.id = a->id;
      event.calendar_id = a->calendar_id;
      event.account = a->account;
      event.start = a->start;
    }
    event.attendees = fm.attendees;
    out.event = std::move(event);
  }
  return out;
}

std::optional<std::string> merge_recording_notes(const std::vector<std::string>& points,
                                                 const std::optional<std::string>& typed) {
  std::vector<std::string> lines = points;
  std::string_view rest = typed ? std::string_view(*typed) : std::string_view();
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string trimmed(base::text::trim_white_space(line));
    if (trimmed.empty() || std::find(lines.begin(), lines.end(), trimmed) != lines.end()) continue;
    lines.push_back(std::move(trimmed));
  }
  if (lines.empty()) return std::nullopt;
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

std::optional<std::string> title_if_note(const fs::path& path) {
  auto text = base::util::read_file(path, 16u << 20);
  if (!text) return std::nullopt;
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(*text);
  if (split.frontmatter.empty()) return std::nullopt;
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm || fm->type != note::markdown::ContentType::Note) return std::nullopt;
  return fm->title;
}

std::expected<void, NoteError> discard(const config::Config& config, const fs::path& note) {
  auto root = resolved(config.output_dir);
  if (!root) return std::unexpected(NoteError::Failed{root.error()});
  auto path = resolve_note(note);
  if (!path) return std::unexpected(NoteError::Failed{path.error()});
  if (!inside(*path, *root)) return std::unexpected(NoteError::OutsideLibrary{});
  const std::string name = path->filename().string();
  bool hidden = false;
  for (auto it = std::next(path->begin(), std::distance(root->begin(), root->end())); it != path->end(); ++it)
    if (it->string().starts_with('.')) hidden = true;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (hidden || lower.size() <= 3 || !lower.ends_with(".md"))
    return std::unexpected(NoteError::NotInLibrary{});

  std::size_t cancelled = jobs::cancel_jobs_for_output(*path);
  if (!base::util::same_path(*path, note)) cancelled += jobs::cancel_jobs_for_output(note);
  const bool existed = base::util::exists_no_follow(*path);
  std::expected<void, NoteError> deleted;
  if (existed) {
    auto removed = note::meeting_delete::delete_meeting(*path, true);
    if (!removed) deleted = std::unexpected(NoteError::Failed{removed.error().text()});
    else jobs::delete_captures_for_output(*path);
  }
  jobs::dismiss_notices_for_output(*path);
  if (cancelled > 0 || !existed) return {};
  // The deletion's own outcome: a note that could not be deleted is not reported gone.
  return deleted;
}

std::expected<void, NoteError> validate_meeting_path(const std::filesystem::path& candidate,
                                                     const std::filesystem::path& meetings) {
  const auto name = candidate.filename();
  if (name.empty() || name.extension() != ".md" || name.stem().empty() || name.string() == ".md")
    return std::unexpected(NoteError::NotMarkdownFile{});
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(candidate, ec);
  if (ec)
    return std::unexpected(NoteError::Failed{fmt::format("could not resolve meeting path {}: {}", candidate.string(),
                                                         IoError::from_error_code(ec).text())});
  const auto root = std::filesystem::canonical(meetings, ec);
  if (ec)
    return std::unexpected(NoteError::Failed{fmt::format("could not resolve meetings directory {}: {}", meetings.string(),
                                                         IoError::from_error_code(ec).text())});
  auto p = resolved.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == resolved.end() || *p != *r)
      return std::unexpected(NoteError::OutsideMeetings{root});
  return {};
}

}  // namespace orvane::jobs::new_note
