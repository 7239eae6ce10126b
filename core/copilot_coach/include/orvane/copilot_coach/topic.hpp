// What the slow lane reads from final utterances: their topic keywords, whether one
// states a decision, and whether the conversation moved to another topic.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::copilot_coach::topic {

// Words longer than 3 bytes, ASCII-lowercased, that are not stop words; sorted, once each.
std::set<std::string> keywords(std::string_view text);

// A decisive phrase anywhere in the ASCII-lowercased text, without word boundaries.
bool is_decisive_final(std::string_view text);

}  // namespace orvane::copilot_coach::topic

namespace orvane::copilot_coach {

struct ObservedShift {
  std::vector<std::string> previous;
  std::vector<std::string> current;
  double overlap = 0;
};

// The running topic of one session: at most 18 keywords after any merge.
class TopicShiftDetector {
 public:
  std::optional<ObservedShift> observe_final(std::string_view text);
  const std::set<std::string>& keywords() const { return keywords_; }

 private:
  std::set<std::string> keywords_;
};

}  // namespace orvane::copilot_coach
