// Topics after the model answered: ordered by the person's headings and the template,
// and rebuilt around the person's notes with transcript anchors.
#include <algorithm>
#include <array>

#include "orvane/base/text/utf8.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/notes/notes_outline.hpp"
#include "notes_lines.hpp"

namespace orvane::notes::notes_outline {
namespace {

using note::KeyPointBullet;
using note::KeyPointTopic;
using note::SectionFormat;

constexpr std::array<std::string_view, 73> stop_words = {
    "the",   "and",   "for",   "was",   "are",   "has",   "had",   "not",   "but",   "you",   "our",   "she",
    "her",   "his",   "him",   "who",   "eso",   "una",   "del",   "las",   "los",   "que",   "con",   "por",
    "sus",   "muy",   "mas",   "hay",   "son",   "fue",   "ser",   "that",  "this",  "with",  "from",  "they",
    "them",  "were",  "been",  "have",  "your",  "what",  "when",  "will",  "just",  "into",  "over",  "than",
    "then",  "also",  "said",  "says",  "para",  "como",  "pero",  "esta",  "este",  "esto",  "unos",  "unas",
    "todo",  "their", "where", "which", "about", "todos", "porque", "", "", "", "", "", ""};

bool is_content_word(std::string_view word) {
  if (word.size() <= 1) return false;
  if (word.size() == 2 && !(std::isdigit(static_cast<unsigned char>(word[0])) && std::isdigit(static_cast<unsigned char>(word[1]))))
    return false;
  return std::ranges::find(stop_words, word) == stop_words.end();
}

std::size_t score(const std::vector<std::string>& words, const TranscriptMoment& moment) {
  return static_cast<std::size_t>(std::ranges::count_if(words, [&](const std::string& w) {
    return std::ranges::find(moment.words, w) != moment.words.end();
  }));
}


bool empty_topic(const KeyPointTopic& topic) { return topic.heading.empty() && topic.bullets.empty(); }

KeyPointTopic rebuilt(KeyPointTopic topic, const std::string& note, std::span<const TranscriptMoment> moments) {
  std::vector<std::string> lines;
  for (KeyPointBullet& bullet : topic.bullets) {
    lines.push_back(std::move(bullet.text));
    for (std::string& sub : bullet.sub_items) lines.push_back(std::move(sub));
  }
  topic.heading = note;
  topic.bullets.clear();
  for (const std::string& line : lines) {
    if (note_matches_line(line, note)) continue;
    if (std::optional<std::string> anchored = anchor_line(line, moments)) topic.bullets.push_back({std::move(*anchored), {}});
  }
  return topic;
}

}  // namespace

bool heading_matches(std::string_view heading, std::string_view anchor) {
  const std::string h = normalize(heading);
  const std::string a = normalize(anchor);
  if (a.empty()) return false;
  return h == a || h.starts_with(a + " ") || h.ends_with(" " + a);
}

bool note_matches_line(std::string_view line, std::string_view note) {
  const std::string l = normalize(note::provenance::split_markers(line).text);
  const std::string n = normalize(note);
  if (l.empty() || n.empty()) return false;
  if (l == n) return true;
  const std::string& shorter = l.size() < n.size() ? l : n;
  const std::string& longer = l.size() < n.size() ? n : l;
  return shorter.size() > 11 && longer.starts_with(shorter + " ");
}

std::vector<std::string> content_words(std::string_view text) {
  std::vector<std::string> out;
  const std::string normalized = normalize(note::provenance::split_markers(text).text);
  for (std::string_view word : base::text::split_white_space(normalized)) {
    if (is_content_word(word)) out.emplace_back(word);
  }
  return out;
}

std::vector<TranscriptMoment> transcript_moments(std::string_view transcript) {
  std::vector<TranscriptMoment> moments;
  for (std::string_view raw : notes_text::lines_of(transcript)) {
    const std::string_view line = base::text::trim_white_space(raw);
    if (!line.starts_with('[')) continue;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) continue;
    const auto words = base::text::split_white_space(line.substr(1, close - 1));
    if (words.empty()) continue;
    const std::string_view stamp = words.back();
    const std::optional<std::uint32_t> seconds = note::provenance::stamp_seconds(stamp);
    if (!seconds) continue;
    // The content words of the whole line, its bracket included.
    std::vector<std::string> line_words;
    const std::string normalized = normalize(line);
    for (std::string_view w : base::text::split_white_space(normalized))
      if (is_content_word(w)) line_words.emplace_back(w);
    moments.push_back({std::string(stamp), std::move(line_words), *seconds});
  }
  return moments;
}

std::optional<std::string> anchor_line(std::string_view line, std::span<const TranscriptMoment> moments) {
  const std::vector<std::string> words = content_words(line);
  if (words.empty()) return std::nullopt;
  const note::provenance::SplitLine split = note::provenance::split_markers(line);
  const TranscriptMoment* chosen = nullptr;
  bool unstamped = true;
  if (split.stamp) {
    const std::optional<std::uint32_t> seconds = note::provenance::stamp_seconds(*split.stamp);
    if (!seconds) return std::nullopt;
    const auto exact = std::ranges::find_if(moments, [&](const TranscriptMoment& m) { return m.seconds == *seconds; });
    if (exact != moments.end()) {
      unstamped = false;
      if (score(words, *exact) >= 1) {
        chosen = &*exact;
      } else {
        std::size_t best = 0;
        for (const TranscriptMoment& m : moments) {
          const std::uint32_t gap = m.seconds > *seconds ? m.seconds - *seconds : *seconds - m.seconds;
          const std::size_t s = score(words, m);
          if (gap <= ANCHOR_WINDOW_SECS && s >= 1 && s >= best) {
            best = s;
            chosen = &m;
          }
        }
        if (!chosen) return std::nullopt;
      }
    }
  }
  if (unstamped) {
    const std::size_t threshold = words.size() == 1 ? 1 : 2;
    std::size_t best = 0;
    for (const TranscriptMoment& m : moments) {
      const std::size_t s = score(words, m);
      if (s < threshold) continue;
      if (!chosen || s > best || (s == best && m.seconds <= chosen->seconds)) {
        best = s;
        chosen = &m;
      }
    }
    if (!chosen) return std::nullopt;
  }
  if (split.note) return split.text + " [note]";
  return split.text + " [" + chosen->stamp + "]";
}

void shape_topics(std::vector<KeyPointTopic>& topics, const NotesShape& shape,
                  std::span<const SectionAnchor> sections) {
  for (KeyPointTopic& topic : topics) {
    for (const SectionAnchor& section : sections) {
      if (heading_matches(topic.heading, section.title)) {
        topic.format = section.format;
        break;
      }
    }
  }
  std::vector<std::string> anchors = shape.headings;
  for (const SectionAnchor& section : sections) anchors.push_back(section.title);
  if (topics.size() <= 1 || anchors.empty()) return;
  const auto key = [&](const KeyPointTopic& topic) -> std::size_t {
    if (topic.heading.empty()) return 0;
    for (std::size_t i = 0; i < anchors.size(); ++i)
      if (heading_matches(topic.heading, anchors[i])) return i + 1;
    return anchors.size() + 1;
  };
  std::ranges::stable_sort(topics, {}, key);
}

void anchor_user_notes(note::StructuredSummary& s, std::optional<std::string_view> notes,
                       std::string_view transcript) {
  const NotesShape shape = NotesShape::from_notes(notes);
  if (shape.notes.empty()) return;
  const bool topics_empty = std::ranges::all_of(s.key_point_topics, empty_topic);
  if (s.key_points.empty() && topics_empty && s.decisions.empty() && s.action_items.empty() &&
      s.open_questions.empty() && s.commitments.empty())
    return;
  const std::vector<TranscriptMoment> moments = transcript_moments(transcript);
  if (topics_empty && !s.key_points.empty()) {
    KeyPointTopic loose{"", {}, SectionFormat::List};
    for (const std::string& point : s.key_points) loose.bullets.push_back({point, {}});
    s.key_point_topics.push_back(std::move(loose));
  }
  std::vector<KeyPointTopic> old = std::move(s.key_point_topics);
  std::vector<KeyPointTopic> fresh;
  for (const NoteEntry& entry : shape.notes) {
    const std::string heading = note_heading(entry.text).value_or(entry.text);
    const bool long_heading = normalize(heading).size() > 2;
    const auto topic = std::ranges::find_if(old, [&](const KeyPointTopic& t) {
      return !t.heading.empty() &&
             (note_matches_line(t.heading, entry.text) || (long_heading && heading_matches(t.heading, heading)));
    });
    if (topic != old.end()) {
      fresh.push_back(rebuilt(std::move(*topic), entry.text, moments));
      old.erase(topic);
      continue;
    }
    bool placed = false;
    for (KeyPointTopic& t : old) {
      const auto bullet = std::ranges::find_if(t.bullets, [&](const KeyPointBullet& b) {
        return note_matches_line(b.text, entry.text);
      });
      if (bullet == t.bullets.end()) continue;
      KeyPointTopic single{entry.text, {std::move(*bullet)}, SectionFormat::List};
      t.bullets.erase(bullet);
      fresh.push_back(rebuilt(std::move(single), entry.text, moments));
      placed = true;
      break;
    }
    if (!placed) fresh.push_back({entry.text, {}, SectionFormat::List});
  }
  for (KeyPointTopic& t : old) fresh.push_back(std::move(t));
  // A note line no summary point stands under stays in the note's own Notes section
  // only: as a heading here it would be a second, empty copy of it.
  std::erase_if(fresh, [](const KeyPointTopic& t) { return t.bullets.empty(); });
  s.key_point_topics = std::move(fresh);

  for (std::vector<std::string>* list : {&s.decisions, &s.action_items, &s.open_questions, &s.commitments}) {
    for (std::string& item : *list) {
      const note::provenance::SplitLine split = note::provenance::split_markers(item);
      if (split.stamp || split.note) continue;
      if (std::optional<std::string> anchored = anchor_line(item, moments)) item = std::move(*anchored);
    }
  }
  if (s.key_point_topics.empty()) return;
  const std::vector<std::string> flat = note::flatten_key_points(s.key_point_topics);
  std::vector<std::string> taken;
  for (const std::string& line : flat) taken.push_back(normalize(note::provenance::split_markers(line).text));
  std::vector<std::string> points;
  for (const KeyPointTopic& t : s.key_point_topics) {
    if (t.heading.empty()) continue;
    const std::string key = normalize(note::provenance::split_markers(t.heading).text);
    if (std::ranges::find(taken, key) != taken.end()) continue;
    taken.push_back(key);
    points.push_back(t.heading);
  }
  points.insert(points.end(), flat.begin(), flat.end());
  s.key_points = std::move(points);
}

}  // namespace orvane::notes::notes_outline
