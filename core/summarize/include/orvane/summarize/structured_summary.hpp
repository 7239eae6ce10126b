// The summarizer's result before it is rendered into a note: the summary text and its
// generated lists, one line per entry, each line possibly ending in source markers.
#pragma once

#include <string>
#include <vector>

namespace orvane::summarize {

struct TopicPoint {
  std::string text;
  std::vector<std::string> sub_points;

  bool operator==(const TopicPoint&) const = default;
};

struct Topic {
  std::string title;
  std::vector<TopicPoint> points;

  bool operator==(const Topic&) const = default;
};

struct StructuredSummary {
  std::string summary;
  std::vector<std::string> key_points;
  std::vector<std::string> decisions;
  std::vector<std::string> action_items;
  std::vector<std::string> open_questions;
  std::vector<std::string> commitments;
  std::vector<Topic> topics;

  bool operator==(const StructuredSummary&) const = default;
};

}  // namespace orvane::summarize
