// The structured summary's small rules: what counts as empty, the flat list of key
// points drawn from the topics, and which action items the answer ticked.
#include "orvane/note/structured_summary.hpp"

#include <algorithm>
#include <cctype>

#include "orvane/note/provenance.hpp"
#include "orvane/note/summary_lines.hpp"

namespace orvane::note {

bool StructuredSummary::is_empty() const {
  const bool blank = std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
  return blank && key_points.empty() && decisions.empty() && action_items.empty() && open_questions.empty() &&
         commitments.empty() && participants.empty();
}

std::vector<std::string> flatten_key_points(std::span<const KeyPointTopic> topics) {
  std::vector<std::string> out;
  for (const KeyPointTopic& topic : topics) {
    for (const KeyPointBullet& bullet : topic.bullets) {
      out.push_back(bullet.text);
      out.insert(out.end(), bullet.sub_items.begin(), bullet.sub_items.end());
    }
  }
  return out;
}

bool action_item_done(const StructuredSummary& summary, std::string_view line) {
  if (summary.done_action_items.empty()) return false;
  const auto task = [](std::string_view text) { return parse_action_line(provenance::split_markers(text).text).task; };
  const std::string own = task(line);
  return std::ranges::any_of(summary.done_action_items, [&](const std::string& done) { return task(done) == own; });
}

}  // namespace orvane::note
