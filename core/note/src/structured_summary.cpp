// The structured summary's two small rules: what counts as empty, and the flat list of
// key points drawn from the topics.
#include "orvane/note/structured_summary.hpp"

#include <algorithm>
#include <cctype>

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

}  // namespace orvane::note
