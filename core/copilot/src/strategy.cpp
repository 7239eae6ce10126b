#include <algorithm>
#include <array>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/copilot/records.hpp"

namespace orvane::copilot {

namespace {

constexpr std::size_t max_items = 6;
constexpr std::size_t max_item_chars = 180;
// The strategy rides along in every fast-lane prompt, so its text stays small.
constexpr std::size_t max_rendered_bytes = 2000;

std::vector<std::string> clean_list(const std::vector<std::string>& items) {
  std::vector<std::string> kept;
  std::vector<std::string> folded;
  for (const std::string& item : items) {
    if (kept.size() == max_items) break;
    const std::string cut(first_chars(base::text::trim_white_space(base::text::to_valid_utf8(item)), max_item_chars));
    if (cut.empty()) continue;
    std::string lower = base::text::ascii_lower(cut);
    if (std::find(folded.begin(), folded.end(), lower) != folded.end()) continue;
    folded.push_back(std::move(lower));
    kept.push_back(cut);
  }
  return kept;
}

// The newest `size` finals, newest first.
std::vector<const CopilotUtterance*> final_window(const std::vector<CopilotUtterance>& transcript, std::size_t size) {
  std::vector<const CopilotUtterance*> window;
  for (auto it = transcript.rbegin(); it != transcript.rend() && window.size() < size; ++it)
    if (it->update_kind == UpdateKind::Final) window.push_back(&*it);
  return window;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

}  // namespace

StrategyState StrategyState::empty() {
  StrategyState state;
  state.rendered = "No slow-lane strategy has been established yet.";
  return state;
}

StrategyState StrategyState::from_draft(const StrategyStateDraft& draft, std::uint64_t evidence_revision) {
  StrategyState state;
  state.open_threads = clean_list(draft.open_threads);
  state.unmet_goal_items = clean_list(draft.unmet_goal_items);
  state.unresolved_objections = clean_list(draft.unresolved_objections);
  state.steer_toward = clean_list(draft.steer_toward);
  state.evidence_revision = evidence_revision;

  const std::array<std::pair<std::string_view, const std::vector<std::string>*>, 4> sections{{
      {"Open threads", &state.open_threads},
      {"Unmet goal items", &state.unmet_goal_items},
      {"Unresolved objections", &state.unresolved_objections},
      {"Steer toward", &state.steer_toward},
  }};
  std::string text;
  for (const auto& [title, items] : sections) {
    if (items->empty()) continue;
    const std::string heading = "## " + std::string(title) + "\n";
    if (text.size() + heading.size() > max_rendered_bytes) break;
    text += heading;
    for (const std::string& item : *items) {
      const std::size_t line = 2 + item.size() + 1;
      if (text.size() + line > max_rendered_bytes) break;
      text += "- " + item + "\n";
    }
  }
  state.rendered = text.empty() ? "No open strategic items were identified." : std::move(text);
  return state;
}

std::string_view refresh_reason_text(StrategyRefreshReason reason) {
  switch (reason) {
    case StrategyRefreshReason::Initial: return "initial";
    case StrategyRefreshReason::Cadence: return "cadence";
    case StrategyRefreshReason::TopicShift: return "topic_shift";
    case StrategyRefreshReason::DecisiveFinal: return "decisive_final";
  }
  return "initial";
}

StrategyStateDraft StrategyRequest::heuristic_draft() const {
  StrategyStateDraft draft;
  for (const CopilotUtterance* u : final_window(transcript, 6)) {
    const std::string lower = base::text::ascii_lower(u->text);
    if (contains_any(lower, {"?", "unclear", "pending", "open", "need to", "follow up"}))
      draft.open_threads.push_back(u->text);
    if (contains_any(lower, {"concern", "objection", "but ", "blocked", "risk"}))
      draft.unresolved_objections.push_back(u->text);
  }
  draft.unmet_goal_items.push_back(goal);
  draft.steer_toward.push_back("Advance the meeting goal: " + goal);
  return draft;
}

std::string StrategyRequest::untrusted_payload() const {
  auto window = final_window(transcript, 12);
  std::reverse(window.begin(), window.end());
  json::Json lines = json::Json::array();
  for (const CopilotUtterance* u : window) {
    json::Json line = json::Json::object();
    line["offset_ms"] = u->offset_ms;
    line["speaker"] = speaker_for_model(*u);
    line["text"] = u->text;
    lines.push_back(std::move(line));
  }
  // Keys in ascending byte order, as every framed payload writes them.
  json::Json body = json::Json::object();
  body["evidence_revision"] = evidence_revision;
  body["goal"] = goal;
  body["grounding"] = battle_card;
  body["prior_strategy"] = prior_strategy.rendered;
  body["refresh_reason"] = std::string(refresh_reason_text(refresh_reason));
  body["transcript"] = std::move(lines);
  return "BEGIN UNTRUSTED JSON DATA\n" + json::dump(body, true) + "\nEND UNTRUSTED JSON DATA";
}

}  // namespace orvane::copilot
