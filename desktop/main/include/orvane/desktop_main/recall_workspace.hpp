// The Recall workspace as the user left it (`recall-workspace.json`) and the artifacts
// opened lately (`recent-artifacts.json`), both in the data directory and both read and
// written whole on every use: nothing is cached in memory. The palette's current meeting
// is read from the first, or from the assistant workspace's meeting context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_main::commands {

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
  std::optional<bool> recall_expanded{};
  std::optional<std::string> recall_phase{};
  std::optional<double> recall_ratio{};
  std::optional<std::string> current_meeting_path{};
  std::optional<std::string> open_artifact_path{};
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

// Newest first; empty when the file is missing or any entry is unusable.
std::vector<RecentArtifactEntry> load_recent_artifacts(const std::filesystem::path& file);
// Puts `artifact` first with the time `now`, drops its older entries (the same text or
// the same path component by component) and those whose files are gone, keeps 12.
void note_opened_artifact(const std::filesystem::path& file, const std::filesystem::path& artifact,
                          base::timefmt::Clock::time_point now);

// The same for the data directory's file at this moment: what opening an artifact in
// the document pane records.
void record_recent_artifact(const std::filesystem::path& artifact);

// The command palette's current meeting: the workspace's `currentMeetingPath` when it
// names a regular file that is a note of `meetings`, returned as stored; else the first
// existing regular file a line of `CURRENT_MEETING.md` in `assistant_dir` names; else none.
std::optional<std::string> palette_current_meeting(const std::filesystem::path& workspace_file,
                                                   const std::filesystem::path& assistant_dir,
                                                   const std::filesystem::path& meetings);
// The same over the data directory and the meetings folder of the settings, read leniently.
std::optional<std::string> palette_current_meeting(const desktop_state::Settings& settings);

// The note path one trimmed line of `CURRENT_MEETING.md` offers, tried in this order: a
// Markdown link's target ending ".md", a `path:` key (quotes removed) ending ".md", the
// whole line when it begins with "/" and ends ".md". A heading offers nothing.
std::optional<std::string> meeting_path_candidate(std::string_view line);

}  // namespace orvane::desktop_main::commands
