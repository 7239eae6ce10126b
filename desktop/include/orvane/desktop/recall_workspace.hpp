// The Recall workspace as the user left it (`recall-workspace.json`) and the artifacts
// opened lately (`recent-artifacts.json`), both in the data directory and both read and
// written whole on every use: nothing is cached in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::desktop::commands {

struct RecallWorkspaceState {
  bool recall_expanded = false;
  std::string recall_phase = "recall";
  double recall_ratio = 0.5;
  std::optional<std::string> current_meeting_path;
  std::optional<std::string> open_artifact_path;

  bool operator==(const RecallWorkspaceState&) const = default;
  static const json::Record<RecallWorkspaceState>& json_record();
};

// One opened artifact: its absolute path and when, in local RFC 3339 time.
struct RecentArtifactEntry {
  std::string path;
  std::string opened_at;

  bool operator==(const RecentArtifactEntry&) const = default;
  static const json::Record<RecentArtifactEntry>& json_record();
};

// The values a caller supplied; none keeps the stored one.
struct RecallWorkspaceUpdate {
  std::optional<bool> recall_expanded;
  std::optional<std::string> recall_phase;
  std::optional<double> recall_ratio;
  std::optional<std::string> current_meeting_path;
  std::optional<std::string> open_artifact_path;
};

inline constexpr double min_recall_ratio = 0.25;
inline constexpr double max_recall_ratio = 0.667;
inline constexpr std::size_t max_recent_artifacts = 12;
inline constexpr std::uint64_t default_recent_limit = 8;  // the document pane's recent list

std::filesystem::path recall_workspace_path();  // data directory / "recall-workspace.json"
std::filesystem::path recent_artifacts_path();  // data directory / "recent-artifacts.json"

// The stored state, or the default when the file is missing or unusable (a damaged
// file is kept aside first). Every reader uses this one.
RecallWorkspaceState load_recall_workspace_state(const std::filesystem::path& file);
// The update's values over `state`: a blank phase becomes "recall", the ratio is
// clamped into 0.25..0.667, a blank path clears its key.
RecallWorkspaceState apply_recall_workspace_update(RecallWorkspaceState state, const RecallWorkspaceUpdate& update);
// Load, apply, store, under the file's lock; a failed store is not reported.
void set_recall_workspace_state(const std::filesystem::path& file, const RecallWorkspaceUpdate& update);
// The five keys as a value tree (keys sorted), paths null when absent.
nlohmann::json recall_workspace_tree(const RecallWorkspaceState& state);

// Newest first; empty when the file is missing or any entry is unusable.
std::vector<RecentArtifactEntry> load_recent_artifacts(const std::filesystem::path& file);
// Puts `artifact` first with the time `now`, drops its older entries (the same text or
// the same path component by component) and those whose files are gone, keeps 12.
void note_opened_artifact(const std::filesystem::path& file, const std::filesystem::path& artifact,
                          base::timefmt::Clock::time_point now);

// The command palette's current meeting: the workspace's `currentMeetingPath` when the
// workspace file exists, else what the assistant workspace names (none when it cannot).
std::optional<std::string> palette_current_meeting(
    const std::filesystem::path& workspace_file,
    const std::function<std::optional<std::string>()>& assistant_current_meeting);

}  // namespace orvane::desktop::commands
