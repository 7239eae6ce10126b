#include "orvane/calendar_notes/space_suggestions.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/calendar_notes/space_signals.hpp"

namespace orvane::calendar_notes::meeting_spaces {

namespace spaces = calendar::meeting_spaces;

namespace {

// The lock covers the load alone: notes are read after it is released, so a slow
// folder never holds up the space operations.
std::expected<spaces::SpacesStore, SpacesError> load_locked(const std::filesystem::path& meetings_dir) {
  const std::lock_guard lock(spaces::SPACES_LOCK);
  return spaces::load(meetings_dir);
}

}  // namespace

std::expected<std::optional<SpaceSuggestion>, SpacesError> suggest(const std::filesystem::path& meetings_dir,
                                                                   const std::filesystem::path& meeting_path) {
  const auto key = spaces::meeting_key(meetings_dir, meeting_path);
  if (!key) return std::unexpected(key.error());
  const auto store = load_locked(meetings_dir);
  if (!store) return std::unexpected(store.error());
  if (store->spaces.empty() || store->assignments.contains(*key)) return std::nullopt;

  const std::optional<MeetingSignals> signals = read_signals(meeting_path);
  if (!signals) return std::nullopt;

  // An assigned note that gives no signals, or whose space is gone, is left out.
  std::map<std::string, std::vector<MeetingSignals>> groups;
  for (const auto& [assigned, assignment] : store->assignments) {
    if (auto other = read_signals(spaces::meeting_path_from_key(meetings_dir, assigned))) {
      groups[assignment.space].push_back(std::move(*other));
    }
  }
  std::vector<spaces::SpaceEvidence> evidence;
  evidence.reserve(store->spaces.size());
  for (const spaces::Space& space : store->spaces) {
    auto group = groups.find(space.id);
    evidence.push_back({std::cref(space), group == groups.end() ? std::vector<MeetingSignals>{}
                                                                : std::move(group->second)});
  }

  std::optional<SpaceSuggestion> suggestion = spaces::suggest_from(*signals, evidence);
  // A dismissed best space is not replaced by the runner-up: the user said no to a suggestion here.
  const auto dismissed = store->dismissed.find(*key);
  if (suggestion && dismissed != store->dismissed.end() && dismissed->second == suggestion->space_id) {
    return std::nullopt;
  }
  return suggestion;
}

}  // namespace orvane::calendar_notes::meeting_spaces
