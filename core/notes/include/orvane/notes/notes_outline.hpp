// The notes a person typed around a meeting (an agenda tagged "[before]", notes tagged
// with the elapsed time such as "[4:23]", and headings that organise them), read into
// an outline and turned into the prompt text that tells the model how to treat them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/structured_summary.hpp"

namespace orvane::notes::notes_outline {

inline constexpr std::size_t MAX_NOTE_HEADINGS = 12;
inline constexpr std::size_t MAX_NOTE_HEADING_CHARS = 80;
inline constexpr std::size_t MAX_NOTE_ENTRIES = 40;
inline constexpr std::size_t MAX_NOTE_ENTRY_CHARS = 200;

enum class NoteKind { Before, During };

struct NoteEntry {
  std::string text;
  std::optional<std::string> time;
  NoteKind kind = NoteKind::During;
  bool operator==(const NoteEntry&) const = default;
};

// The notes shape. Named NotesShape while the settings record still carries an
// empty stand-in under the notes-shape name.
struct NotesShape {
  std::vector<std::string> headings;
  std::vector<NoteEntry> notes;
  bool has_before = false;
  bool has_during = false;

  static NotesShape from_notes(std::optional<std::string_view> notes);
  std::optional<std::string> prompt_block() const;
  bool operator==(const NotesShape&) const = default;
};

struct NoteLine {
  NoteKind kind = NoteKind::During;
  std::string text;
  bool operator==(const NoteLine&) const = default;
};

std::optional<NoteLine> split_note_line(std::string_view line);
std::optional<std::string> note_heading(std::string_view note);
std::string normalize(std::string_view text);
std::string frame_notes(std::string_view notes);

// After the model answered: topics ordered after the person's headings, then the
// template's sections (whose format a matching topic takes), and the summary rebuilt
// around the person's notes with every kept bullet tied to the transcript line that
// supports it.
struct SectionAnchor {
  std::string title;  // in the summary's language
  note::SectionFormat format = note::SectionFormat::List;
};

struct TranscriptMoment {
  std::string stamp;
  std::vector<std::string> words;
  std::uint32_t seconds = 0;
};

inline constexpr std::uint32_t ANCHOR_WINDOW_SECS = 60;

void shape_topics(std::vector<note::KeyPointTopic>& topics, const NotesShape& shape,
                  std::span<const SectionAnchor> sections);
void anchor_user_notes(note::StructuredSummary& summary, std::optional<std::string_view> notes,
                       std::string_view transcript);
bool heading_matches(std::string_view heading, std::string_view anchor);
bool note_matches_line(std::string_view line, std::string_view note);
std::vector<std::string> content_words(std::string_view text);
std::optional<std::string> anchor_line(std::string_view line, std::span<const TranscriptMoment> moments);
std::vector<TranscriptMoment> transcript_moments(std::string_view transcript);

}  // namespace orvane::notes::notes_outline
