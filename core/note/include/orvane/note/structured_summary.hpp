// The summarizer's result before it is rendered into a note: key points grouped by
// topic, the generated lists and the participants, one line per entry, each line
// possibly ending in its source marker ("[12:40]" or "[note]"). A plain record any layer
// may hold; the reader and the renderer live with the summary engines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::note {

// How a topic is written into the note; a template section may ask for a paragraph or
// a table, the reader always gives a list.
enum class SectionFormat : std::uint8_t { List, Paragraph, Table };

struct KeyPointBullet {
  std::string text;
  std::vector<std::string> sub_items;

  bool operator==(const KeyPointBullet&) const = default;
};

struct KeyPointTopic {
  std::string heading;  // may be empty
  std::vector<KeyPointBullet> bullets;
  SectionFormat format = SectionFormat::List;

  bool operator==(const KeyPointTopic&) const = default;
};

struct StructuredSummary {
  // The whole answer, kept only when nothing else could be read from it.
  std::string text;
  std::vector<std::string> key_points;  // every bullet of every topic, then its sub-items
  std::vector<KeyPointTopic> key_point_topics;
  std::vector<std::string> decisions;
  std::vector<std::string> action_items;
  std::vector<std::string> open_questions;
  std::vector<std::string> commitments;
  std::vector<std::string> participants;
  std::optional<std::string> language;
  // The action items the answer ticked ("[x]"), as the reader took them. Later steps
  // may rewrite a line (its owner, its marker), so `action_item_done` matches by task.
  std::vector<std::string> done_action_items;

  // Blank text and every list empty.
  bool is_empty() const;
  bool operator==(const StructuredSummary&) const = default;
};

// Every bullet's text followed by the texts of its sub-items, topic after topic.
std::vector<std::string> flatten_key_points(std::span<const KeyPointTopic> topics);

// Whether an action-item line of the summary is one the answer ticked: its task, with
// markers and owner split off, is the task of a ticked line.
bool action_item_done(const StructuredSummary& summary, std::string_view line);

}  // namespace orvane::note
