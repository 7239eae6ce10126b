// Source markers on generated note lines: reading them off a line, checking their
// times against the transcript, and writing them back in raw and display form. The
// model writes markers loosely ("[Speaker 2 00:40].", "a [0:12], [0:45]"); what reaches
// a note is either a time a transcript line really starts with, in that line's own
// spelling, or nothing.
#include "orvane/base/timefmt.hpp"
#include "orvane/note/provenance.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/matching_key.hpp"

namespace orvane::note::provenance {

namespace {

constexpr std::string_view sentence_punctuation = ",.!;?";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The start of the scalar that ends `s` (non-empty); a stray continuation byte stands alone.
std::size_t last_scalar_start(std::string_view s) {
  std::size_t at = s.size() - 1;
  for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; ++back) --at;
  const base::text::Scalar scalar = base::text::decode(s, at);
  return scalar.valid && at + scalar.size == s.size() ? at : s.size() - 1;
}

bool ends_in_white_space(std::string_view s) {
  if (s.empty()) return false;
  const base::text::Scalar scalar = base::text::decode(s, last_scalar_start(s));
  return scalar.valid && base::text::is_white_space(scalar.value);
}

std::string_view trim_end(std::string_view s) { return base::text::trim_end_white_space(s); }

std::string_view trim_start(std::string_view s) { return base::text::trim_start_white_space(s); }

bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && base::text::equals_ignore_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

// Whether `t` is D{digits} followed by `groups` of ":" + two digits.
bool is_time_form(std::string_view t, std::size_t digits, std::size_t groups) {
  if (t.size() != digits + 3 * groups) return false;
  for (std::size_t i = 0; i < digits; ++i)
    if (!is_digit(t[i])) return false;
  for (std::size_t g = 0, at = digits; g < groups; ++g, at += 3)
    if (t[at] != ':' || !is_digit(t[at + 1]) || !is_digit(t[at + 2])) return false;
  return true;
}

// The time that ends the inside of a marker, "0:40" of "SPEAKER_1 0:40": M:SS, MM:SS or
// H:MM:SS (one or two leading digits), alone or after a label that ends in white space.
std::optional<std::string_view> marker_time(std::string_view inner) {
  for (std::size_t groups : {2u, 1u}) {
    for (std::size_t digits : {2u, 1u}) {
      const std::size_t size = digits + 3 * groups;
      if (inner.size() < size) continue;
      const std::string_view time = inner.substr(inner.size() - size);
      const std::string_view label = inner.substr(0, inner.size() - size);
      if (is_time_form(time, digits, groups) && (label.empty() || ends_in_white_space(label))) return time;
    }
  }
  return std::nullopt;
}

bool label_char_free(std::string_view inner) { return inner.find_first_of("[]\n") == std::string_view::npos; }

struct TrailingMarker {
  std::size_t start = 0;  // of the "["
  std::string_view time;
};

// A time marker that ends `s`. No label holds a bracket, so it opens at the last "[".
std::optional<TrailingMarker> trailing_marker(std::string_view s) {
  if (!s.ends_with(']')) return std::nullopt;
  const std::size_t open = s.rfind('[');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view inner = s.substr(open + 1, s.size() - open - 2);
  if (!label_char_free(inner)) return std::nullopt;
  const auto time = marker_time(inner);
  if (!time) return std::nullopt;
  return TrailingMarker{open, *time};
}

// The time of the stamp a transcript line starts with; no label holds a bracket, so the
// stamp closes at the first "]".
std::optional<std::string_view> head_time(std::string_view line) {
  line = trim_start(line);
  if (!line.starts_with('[')) return std::nullopt;
  const std::size_t close = line.find_first_of("[]\n", 1);
  if (close == std::string_view::npos || line[close] != ']') return std::nullopt;
  return marker_time(line.substr(1, close - 1));
}

bool ends_in_punctuation(std::string_view s) {
  return !s.empty() && sentence_punctuation.find(s.back()) != std::string_view::npos;
}

// The line of an item from the user's notes names no owner: "@Ann: send deck" is "send deck".
std::string_view without_owner(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (!text.starts_with('@') || colon == std::string_view::npos) return text;
  return trim_start(text.substr(colon + 1));
}

std::string checked_line(std::string_view line, const StampIndex& index) {
  SplitLine split = split_markers(line);
  return raw_line(split.text, canonical_stamp(split.stamp, index), false);
}

void check_lines(std::vector<std::string>& lines, const StampIndex& index) {
  for (std::string& line : lines) line = checked_line(line, index);
}

template <class Record>
CarryOverIndex build_carry_over(std::span<const std::string> lines, std::span<const Record> records,
                                std::string Record::*key_text) {
  CarryOverIndex index;
  const std::size_t pairs = std::min(lines.size(), records.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    SplitLine split = split_markers(lines[i]);
    if (split.stamp) index[note::resummarize::collapse_whitespace(records[i].*key_text)] = std::move(*split.stamp);
  }
  return index;
}

}  // namespace

SplitLine split_markers(std::string_view line) {
  const std::string_view whole = trim_end(line);
  std::string_view work = whole;
  std::string_view set_aside;
  const std::size_t run = whole.find_last_not_of(sentence_punctuation);
  if (run != std::string_view::npos && run + 1 < whole.size()) {
    const std::string_view before = whole.substr(0, run + 1);
    if (before.ends_with(']') || before.ends_with(")*")) {
      set_aside = whole.substr(run + 1);
      work = before;
    }
  }

  SplitLine out;
  bool found = false;
  while (work.size() >= note_marker.size()) {
    if (ends_with_ignore_ascii_case(work, note_marker)) {
      work = trim_end(work.substr(0, work.size() - note_marker.size()));
      out.note = found = true;
    } else if (ends_with_ignore_ascii_case(work, note_marker_display)) {
      work = trim_end(work.substr(0, work.size() - note_marker_display.size()));
      out.note = found = true;
    } else if (const auto marker = trailing_marker(work)) {
      out.stamp = std::string(marker->time);
      found = true;
      work = trim_end(work.substr(0, marker->start));
      // "a [0:12], [0:45]" is one run of markers.
      if (work.ends_with(';') || work.ends_with(',')) {
        const std::string_view before = trim_end(work.substr(0, work.size() - 1));
        if (trailing_marker(before)) work = before;
      }
    } else {
      break;
    }
  }

  if (!found) {
    out.text = std::string(whole);
    return out;
  }
  out.text = std::string(work);
  if (!ends_in_punctuation(out.text)) out.text += set_aside;
  return out;
}

std::optional<std::uint32_t> stamp_seconds(std::string_view time) {
  const auto seconds = base::timefmt::read_clock_duration(
      time, {.plus = base::timefmt::ClockForm::Plus::every_part, .later_parts_below_60 = true, .saturate = true});
  if (!seconds || *seconds > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*seconds);
}

StampIndex transcript_stamps(std::string_view transcript) {
  StampIndex index;
  for (std::string_view line : base::text::lines(transcript))
    if (const auto time = head_time(line))
      if (const auto seconds = stamp_seconds(*time)) index.try_emplace(*seconds, *time);
  return index;
}

std::optional<std::string> canonical_stamp(const std::optional<std::string>& stamp, const StampIndex& index) {
  if (!stamp) return std::nullopt;
  const auto seconds = stamp_seconds(*stamp);
  if (!seconds) return std::nullopt;
  const auto found = index.find(*seconds);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::string raw_line(std::string_view text, const std::optional<std::string>& stamp, bool note) {
  std::string out(text);
  if (note) out.append(" ").append(note_marker);
  else if (stamp) out.append(" [").append(*stamp).append("]");
  return out;
}

std::string with_marks(std::string_view text, const std::optional<std::string>& stamp, bool note) {
  std::string out(text);
  if (note) out.append(" ").append(note_marker_display);
  else if (stamp) out.append(" [").append(*stamp).append("]");
  return out;
}

std::string display_line(std::string_view line) {
  const SplitLine split = split_markers(line);
  return with_marks(split.text, split.stamp, split.note);
}

bool notes_have_content(std::optional<std::string_view> notes) {
  if (!notes) return false;
  for (std::string_view line : base::text::lines(*notes)) {
    line = trim_end(trim_start(line));
    while (!line.empty() && (line.front() == '-' || line.front() == '*')) line.remove_prefix(1);
    line = trim_start(line);
    if (line.starts_with('[')) {
      const std::size_t close = line.find(']');
      line = close == std::string_view::npos ? std::string_view{} : line.substr(close + 1);
    }
    if (!trim_start(line).empty()) return true;
  }
  return false;
}

note::StructuredSummary sanitize_summary(note::StructuredSummary summary, std::string_view transcript,
                                              std::optional<std::string_view> notes) {
  const bool notes_count = notes_have_content(notes);
  const StampIndex index = transcript_stamps(transcript);

  for (std::string& line : summary.action_items) {
    SplitLine split = split_markers(line);
    const bool note = split.note && notes_count;
    line = raw_line(note ? without_owner(split.text) : split.text, canonical_stamp(split.stamp, index), note);
  }
  check_lines(summary.key_points, index);
  check_lines(summary.decisions, index);
  check_lines(summary.open_questions, index);
  check_lines(summary.commitments, index);

  for (note::KeyPointTopic& topic : summary.key_point_topics) {
    for (note::KeyPointBullet& bullet : topic.bullets) {
      bullet.text = checked_line(bullet.text, index);
      check_lines(bullet.sub_items, index);
    }
  }
  if (!summary.key_point_topics.empty()) summary.key_points = note::flatten_key_points(summary.key_point_topics);
  return summary;
}

std::optional<std::string_view> anchor_within_transcript(std::string_view transcript, std::uint32_t seconds) {
  for (std::string_view line : base::text::lines(transcript)) {
    const auto time = head_time(line);
    if (time && stamp_seconds(*time) == seconds) return line;
  }
  return std::nullopt;
}

std::string mark_unverified_figure(std::string_view line, const FigureIndex& index, std::string_view label) {
  const SplitLine split = split_markers(line);
  std::vector<std::string> unsupported;
  for (std::string& figure : index.figures(split.text)) {
    if (std::ranges::find(unsupported, figure) != unsupported.end() || index.supported(figure)) continue;
    unsupported.push_back(std::move(figure));
  }
  if (unsupported.empty() || split.text.find(label) != std::string::npos) return std::string(line);

  std::string text = split.text;
  text.append(" (").append(label).append(": ");
  for (std::size_t i = 0; i < unsupported.size(); ++i) text.append(i == 0 ? "" : ", ").append(unsupported[i]);
  text.append(")");
  return raw_line(text, split.stamp, split.note);
}

void render_marked_points(std::string& out, std::span<const note::KeyPointBullet> bullets) {
  for (const note::KeyPointBullet& bullet : bullets) {
    out.append("- ").append(display_line(bullet.text)).append("\n");
    for (const std::string& sub : bullet.sub_items) out.append("  - ").append(display_line(sub)).append("\n");
  }
}

CarryOverIndex carry_over_index(std::span<const std::string> lines, std::span<const markdown::Decision> records) {
  return build_carry_over(lines, records, &markdown::Decision::text);
}

CarryOverIndex carry_over_index(std::span<const std::string> lines, std::span<const markdown::ActionItem> records) {
  return build_carry_over(lines, records, &markdown::ActionItem::task);
}

std::optional<std::string> carried_stamp(const CarryOverIndex& index, std::string_view record_text) {
  if (index.empty()) return std::nullopt;
  const auto found = index.find(note::resummarize::collapse_whitespace(record_text));
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::string decision_line(const markdown::Decision& decision, const CarryOverIndex& index) {
  return raw_line(decision.text, carried_stamp(index, decision.text), false);
}

std::string action_item_line(std::string_view line_text, const markdown::ActionItem& item,
                             const CarryOverIndex& index) {
  return with_marks(line_text, carried_stamp(index, item.task), item.source == "notes");
}

}  // namespace orvane::note::provenance
