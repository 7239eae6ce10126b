// Source markers on generated note lines: the time of the transcript line that
// supports a line ("[12:40]", "[SPEAKER_1 12:40]") or the note marker of an item taken
// from the user's own notes ("[note]", shown as "*(from your notes)*"). The summarizer's
// markers are checked here against the transcript before a summary reaches a note.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/content_records.hpp"
#include "orvane/note/structured_summary.hpp"

namespace orvane::note::provenance {

inline constexpr std::string_view note_marker = "[note]";
inline constexpr std::string_view note_marker_display = "*(from your notes)*";

struct SplitLine {
  std::string text;                  // the line without its markers
  std::optional<std::string> stamp;  // the time inside a time marker, label and brackets removed
  bool note = false;

  bool operator==(const SplitLine&) const = default;
};

// Time value (whole seconds) to the spelling of the first transcript line with it.
using StampIndex = std::map<std::uint32_t, std::string>;

// Matching key of a record's text to the stamp of its summary line.
using CarryOverIndex = std::map<std::string, std::string>;

// Reads markers in raw and display form off the end of a line. Of a run of time
// markers the leftmost wins; sentence punctuation after the markers stays with the text.
SplitLine split_markers(std::string_view line);

// M:SS (minutes unbounded), or H:MM:SS; none for anything unreadable or impossible.
std::optional<std::uint32_t> stamp_seconds(std::string_view time);

StampIndex transcript_stamps(std::string_view transcript);

// The transcript's spelling of a stamp, or none when no transcript line starts with
// its time.
std::optional<std::string> canonical_stamp(const std::optional<std::string>& stamp, const StampIndex& index);

// Raw form, as lines travel between processing steps: text + " [note]" or + " [time]".
std::string raw_line(std::string_view text, const std::optional<std::string>& stamp, bool note);
// Display form, as the note shows them: the note marker as " *(from your notes)*".
std::string with_marks(std::string_view text, const std::optional<std::string>& stamp, bool note);
std::string display_line(std::string_view line);

// False for absent notes and for notes of bullets and bare "[...]" anchors alone.
bool notes_have_content(std::optional<std::string_view> notes);

// Keeps only stamps that a transcript line starts with, in the transcript's spelling,
// and note markers only when the user's notes have content; flattens topics into the
// key points.
note::StructuredSummary sanitize_summary(note::StructuredSummary summary, std::string_view transcript,
                                              std::optional<std::string_view> notes);

// The first transcript line (without its line end) whose head stamp has this time.
std::optional<std::string_view> anchor_within_transcript(std::string_view transcript, std::uint32_t seconds);

// What the notes tidier knows of the transcript and the user's notes.
class FigureIndex {
 public:
  virtual ~FigureIndex() = default;
  // The figures a text names, in order.
  virtual std::vector<std::string> figures(std::string_view text) const = 0;
  // Whether the figure occurs in the transcript or the notes.
  virtual bool supported(std::string_view figure) const = 0;
};

// Appends " (label: figures)" for the figures nothing supports, keeping the marker last;
// the line comes back as it was when every figure is supported or the label is there.
std::string mark_unverified_figure(std::string_view line, const FigureIndex& index, std::string_view label);

// Each bullet as "- " + display line, each sub-item after it as "  - " + display line.
void render_marked_points(std::string& out, std::span<const note::KeyPointBullet> bullets);

// Stamp carry-over: when decisions and action items are written again from their
// records, which carry no markers, they take the stamps of the new summary's lines.
// Lines and records are paired in order; of lines with one key the last stamped wins.
CarryOverIndex carry_over_index(std::span<const std::string> lines, std::span<const markdown::Decision> records);
CarryOverIndex carry_over_index(std::span<const std::string> lines, std::span<const markdown::ActionItem> records);
std::optional<std::string> carried_stamp(const CarryOverIndex& index, std::string_view record_text);

// A decision as text + " [stamp]" when the index holds its key.
std::string decision_line(const markdown::Decision& decision, const CarryOverIndex& index);
// An action item's line text with its carried stamp, or the note marker alone when the
// item comes from the user's notes.
std::string action_item_line(std::string_view line_text, const markdown::ActionItem& item,
                             const CarryOverIndex& index);

}  // namespace orvane::note::provenance
