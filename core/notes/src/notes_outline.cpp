// The user's notes as an outline: lines classified, headings found, entries kept.
#include "orvane/notes/notes_outline.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "notes_lines.hpp"

namespace orvane::notes::notes_outline {
namespace {

constexpr std::array<std::string_view, 16> generic_labels = {
    "todo",      "to do",     "todos",     "tasks",   "notes",        "notas",        "tareas",    "agenda",
    "acciones",  "pendiente", "pendientes", "questions", "preguntas", "next steps", "action items", "proximos pasos"};

std::string collapse(std::string_view s) {
  std::string out;
  for (std::string_view word : base::text::split_white_space(s)) out.append(out.empty() ? "" : " ").append(word);
  return out;
}

bool is_time_tag(std::string_view tag) {
  return !tag.empty() && tag.find(':') != std::string_view::npos &&
         tag.find_first_not_of("0123456789:?") == std::string_view::npos;
}

bool generic(std::string_view text) {
  return std::ranges::find(generic_labels, normalize(text)) != generic_labels.end();
}

// Control characters become spaces, white space collapses, "<" and ">" are escaped,
// and at most `limit` characters are kept.
std::string display_safe(std::string_view text, std::size_t limit) {
  std::string spaced;
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar s = base::text::decode(text, at);
    if (s.value < 0x20 || (s.value >= 0x7F && s.value <= 0x9F)) {
      spaced.push_back(' ');
    } else {
      spaced.append(text, at, s.size);
    }
    at += s.size;
  }
  std::string escaped = collapse(spaced);
  base::text::replace_all(escaped, "<", "&lt;");
  base::text::replace_all(escaped, ">", "&gt;");
  std::string out;
  std::size_t count = 0;
  for (std::size_t at = 0; at < escaped.size() && count < limit; ++count) {
    const base::text::Scalar s = base::text::decode(escaped, at);
    out.append(escaped, at, s.size);
    at += s.size;
  }
  return out;
}

std::string_view strip_stars(std::string_view s) {
  while (s.starts_with('*')) s.remove_prefix(1);
  while (s.ends_with('*')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> note_time(std::string_view line) {
  std::string_view s = base::text::trim_white_space(line);
  while (!s.empty() && (s.front() == '-' || s.front() == '*')) s.remove_prefix(1);
  s = base::text::trim_white_space(s);
  if (!s.starts_with('[')) return std::nullopt;
  const std::size_t close = s.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view tag = s.substr(1, close - 1);
  if (!is_time_tag(tag)) return std::nullopt;
  return std::string(tag);
}

std::string outline_entry_text(std::string_view note) {
  std::string_view s = base::text::trim_white_space(note);
  if (s.starts_with('#')) {
    while (s.starts_with('#')) s.remove_prefix(1);
    s = base::text::trim_white_space(s);
  }
  if (s.size() >= 5 && s.starts_with("**") && s.ends_with("**")) s = base::text::trim_white_space(strip_stars(s));
  return display_safe(s, MAX_NOTE_ENTRY_CHARS);
}


}  // namespace

std::string normalize(std::string_view text) {
  const std::string lower = base::text::to_lower(text);
  std::string mapped;
  for (std::size_t at = 0; at < lower.size();) {
    const base::text::Scalar s = base::text::decode(lower, at);
    at += s.size;
    char32_t c = s.value;
    switch (c) {
      case U'\u00e0': case U'\u00e1': case U'\u00e2': case U'\u00e3': case U'\u00e4': c = U'a'; break;
      case U'\u00e7': c = U'c'; break;
      case U'\u00e8': case U'\u00e9': case U'\u00ea': case U'\u00eb': c = U'e'; break;
      case U'\u00ec': case U'\u00ed': case U'\u00ee': case U'\u00ef': c = U'i'; break;
      case U'\u00f1': c = U'n'; break;
      case U'\u00f2': case U'\u00f3': case U'\u00f4': case U'\u00f5': case U'\u00f6': c = U'o'; break;
      case U'\u00f9': case U'\u00fa': case U'\u00fb': case U'\u00fc': c = U'u'; break;
      default: break;
    }
    if (s.valid && u_isalnum(static_cast<UChar32>(c))) {
      base::text::append_utf8(mapped, c);
    } else {
      mapped.push_back(' ');
    }
  }
  return collapse(mapped);
}

std::optional<NoteLine> split_note_line(std::string_view line) {
  std::string_view s = base::text::trim_white_space(line);
  while (s.starts_with("- ")) s.remove_prefix(2);
  s = base::text::trim_white_space(s);
  if (s.empty()) return std::nullopt;
  if (s.starts_with('[')) {
    const std::size_t close = s.find(']');
    if (close != std::string_view::npos) {
      const std::string_view tag = s.substr(1, close - 1);
      const std::string rest(base::text::trim_white_space(s.substr(close + 1)));
      if (base::text::equals_ignore_ascii_case(tag, "before")) {
        if (rest.empty()) return std::nullopt;
        return NoteLine{NoteKind::Before, rest};
      }
      if (is_time_tag(tag)) {
        if (rest.empty()) return std::nullopt;
        return NoteLine{NoteKind::During, rest};
      }
    }
  }
  return NoteLine{NoteKind::During, std::string(s)};
}

std::optional<std::string> note_heading(std::string_view note) {
  std::string_view s = base::text::trim_white_space(note);
  if (s.empty()) return std::nullopt;
  std::string heading;
  if (s.starts_with('#')) {
    std::string_view rest = s;
    while (rest.starts_with('#')) rest.remove_prefix(1);
    if (!rest.starts_with(' ')) return std::nullopt;
    rest = base::text::trim_white_space(rest);
    while (rest.ends_with('#')) rest.remove_suffix(1);
    heading = base::text::trim_white_space(rest);
  } else if (s.size() >= 5 && s.starts_with("**") && s.ends_with("**")) {
    std::string_view rest = base::text::trim_white_space(strip_stars(s));
    while (rest.ends_with(':')) rest.remove_suffix(1);
    heading = base::text::trim_white_space(rest);
  } else if (s.ends_with(':')) {
    std::string_view rest = base::text::trim_white_space(s.substr(0, s.size() - 1));
    rest = base::text::trim_white_space(strip_stars(rest));
    const std::size_t words = base::text::split_white_space(rest).size();
    if (words < 1 || words > 6 || rest.find_first_of("()!.:?[]") != std::string_view::npos) return std::nullopt;
    heading = std::string(rest);
  } else {
    return std::nullopt;
  }
  std::string safe = display_safe(heading, MAX_NOTE_HEADING_CHARS);
  if (safe.empty() || generic(safe)) return std::nullopt;
  return safe;
}

NotesShape NotesShape::from_notes(std::optional<std::string_view> notes) {
  NotesShape shape;
  if (!notes) return shape;
  const std::string valid = base::text::to_valid_utf8(*notes);
  std::vector<std::string> heading_keys;
  std::vector<std::string> entry_keys;
  for (std::string_view line : notes_text::lines_of(valid)) {
    const std::optional<NoteLine> note = split_note_line(line);
    if (!note) continue;
    (note->kind == NoteKind::Before ? shape.has_before : shape.has_during) = true;
    if (const std::optional<std::string> heading = note_heading(note->text)) {
      const std::string key = normalize(*heading);
      if (!key.empty() && shape.headings.size() < MAX_NOTE_HEADINGS && std::ranges::find(heading_keys, key) == heading_keys.end()) {
        heading_keys.push_back(key);
        shape.headings.push_back(*heading);
      }
    }
    std::string text = outline_entry_text(note->text);
    if (text.empty()) continue;
    const std::string key = normalize(text);
    if (key.empty() || generic(text) || std::ranges::find(entry_keys, key) != entry_keys.end() ||
        shape.notes.size() >= MAX_NOTE_ENTRIES)
      continue;
    entry_keys.push_back(key);
    shape.notes.push_back({std::move(text), note_time(line), note->kind});
  }
  return shape;
}

std::optional<std::string> NotesShape::prompt_block() const {
  if (!has_before && !has_during) return std::nullopt;
  std::string out;
  if (has_before) {
    out += "USER NOTES marked [before] were written before the meeting began: the agenda or what the person meant to "
           "cover. They are intent, not facts: report what the transcript shows actually happened, and when a planned "
           "point was dropped or changed, say so in one bullet.";
  }
  if (has_during) {
    if (!out.empty()) out += "\n";
    out += "USER NOTES that start with a time such as [4:23] were written during the meeting, at that moment: they "
           "mark what the person found important, so give those moments extra weight and keep their wording when the "
           "transcript supports it.";
  }
  if (!headings.empty()) {
    std::string list;
    for (const std::string& h : headings) list.append(list.empty() ? "" : "\n").append("- ").append(h);
    out += "\nNOTES AS SKELETON: the person organized their notes under these headings, in this order:\n" + list +
           "\nUse them as the first \"### \" topic headings of KEY POINTS, worded as they wrote them and in their order "
           "(this overrides ordering topics by time), and expand each one with what the transcript says about it. Keep "
           "a heading the meeting never got to, with nothing under it. Other topics follow after them.";
  }
  if (!notes.empty()) {
    std::string list;
    for (const NoteEntry& entry : notes) {
      std::string prefix = entry.time ? "[" + *entry.time + "] "
                           : entry.kind == NoteKind::Before ? std::string("(written before the meeting) ")
                                                            : std::string();
      list.append(list.empty() ? "" : "\n").append("- ").append(prefix).append(entry.text);
    }
    out += "\nENHANCE YOUR NOTES: the bullets below are a mandatory skeleton for KEY POINTS. Do not replace them with a "
           "separate generic summary. The person's own notes are stored separately and stay verbatim; you are expanding "
           "them, not rewriting them.\nFor each bullet, in this order, write one \"### \" heading using their exact "
           "words. Under that heading write only details the transcript actually says, each ending with the [M:SS] of "
           "the transcript line that supports it. If the transcript never discusses a bullet, keep the heading and "
           "write nothing under it. Do not invent detail, owners, or numbers. When you merge partial notes, keep each "
           "of these headings as its own topic, in this order, and do not rename it. Other subjects the transcript "
           "covers come after these headings.\n" +
           list;
  }
  return out;
}

std::string frame_notes(std::string_view notes) {
  std::string before;
  std::string during;
  const std::string valid = base::text::to_valid_utf8(notes);
  for (std::string_view line : notes_text::lines_of(valid)) {
    const std::optional<NoteLine> note = split_note_line(line);
    if (!note) continue;
    std::string& part = note->kind == NoteKind::Before ? before : during;
    part.append(part.empty() ? "" : "\n").append(base::text::trim_white_space(line));
  }
  std::string out;
  if (!before.empty()) out = "USER NOTES WRITTEN BEFORE THE MEETING (the agenda and what they meant to cover):\n" + before;
  if (!during.empty()) {
    if (!out.empty()) out += "\n\n";
    out += "USER NOTES WRITTEN DURING THE MEETING (these moments were marked as important \u2014 weight them heavily):\n" +
           during;
  }
  return out;
}

}  // namespace orvane::notes::notes_outline
