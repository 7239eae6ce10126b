#include "orvane/desktop_main/recall_workspace.hpp"

#include <algorithm>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_state/state_file_reads.hpp"

namespace orvane::desktop_main::commands {

namespace fs = std::filesystem;
using Recents = std::vector<RecentArtifactEntry>;

const json::Record<RecallWorkspaceState>& RecallWorkspaceState::json_record() {
  using R = RecallWorkspaceState;
  static const json::Record<RecallWorkspaceState> r{
      "RecallWorkspaceState",
      {
          json::required("recallExpanded", &R::recall_expanded),
          json::required("recallPhase", &R::recall_phase),
          json::required("recallRatio", &R::recall_ratio),
          json::optional("currentMeetingPath", &R::current_meeting_path),
          json::optional("openArtifactPath", &R::open_artifact_path),
      }};
  return r;
}

const json::Record<RecentArtifactEntry>& RecentArtifactEntry::json_record() {
  static const json::Record<RecentArtifactEntry> r{"RecentArtifactEntry",
                                                   {
                                                       json::required("path", &RecentArtifactEntry::path),
                                                       json::required("openedAt", &RecentArtifactEntry::opened_at),
                                                   }};
  return r;
}

namespace {

base::util::StateFile<RecallWorkspaceState> workspace_file(const fs::path& file) {
  return {file, desktop_state::desktop_state_rules()};
}

base::util::StateFile<Recents> recents_file(const fs::path& file) {
  return {file, desktop_state::desktop_state_rules()};
}

bool blank(const std::string& s) { return base::text::trim_white_space(s).empty(); }

void apply_path(std::optional<std::string>& key, const std::optional<std::string>& given) {
  if (!given) return;
  if (blank(*given))
    key.reset();
  else
    key = *given;
}

bool same_artifact(const std::string& a, const fs::path& b) { return a == b.native() || fs::path(a) == b; }

}  // namespace

fs::path recall_workspace_path() { return base::data_dir() / base::data_files::recall_workspace; }
fs::path recent_artifacts_path() { return base::data_dir() / base::data_files::recent_artifacts; }

RecallWorkspaceState load_recall_workspace_state(const fs::path& file) {
  return desktop_state::read_or_default(workspace_file(file), "recall");
}

RecallWorkspaceState apply_recall_workspace_update(RecallWorkspaceState state, const RecallWorkspaceUpdate& update) {
  if (update.recall_expanded) state.recall_expanded = *update.recall_expanded;
  if (update.recall_phase) state.recall_phase = blank(*update.recall_phase) ? "recall" : *update.recall_phase;
  // NaN fails both comparisons of clamp's contract; it stays the stored ratio.
  if (update.recall_ratio && *update.recall_ratio == *update.recall_ratio)
    state.recall_ratio = std::clamp(*update.recall_ratio, min_recall_ratio, max_recall_ratio);
  apply_path(state.current_meeting_path, update.current_meeting_path);
  apply_path(state.open_artifact_path, update.open_artifact_path);
  return state;
}

void set_recall_workspace_state(const fs::path& file, const RecallWorkspaceUpdate& update) {
  const auto saved = desktop_state::change_state_file(workspace_file(file), "recall", [&](RecallWorkspaceState& state) {
    state = apply_recall_workspace_update(std::move(state), update);
  });
  if (!saved) spdlog::debug("[recall] could not store {}: {}", file.string(), saved.error().text());
}

Recents load_recent_artifacts(const fs::path& file) {
  return desktop_state::read_or_default(recents_file(file), "recall");
}

void note_opened_artifact(const fs::path& file, const fs::path& artifact, base::timefmt::Clock::time_point now) {
  const auto saved = desktop_state::change_state_file(recents_file(file), "recall", [&](Recents& list) {
    std::erase_if(list, [&](const RecentArtifactEntry& e) { return same_artifact(e.path, artifact); });
    list.insert(list.begin(), {artifact.string(), base::timefmt::rfc3339_local(now)});
    std::erase_if(list, [](const RecentArtifactEntry& e) {
      std::error_code ec;
      return !fs::exists(fs::path(e.path), ec);
    });
    if (list.size() > max_recent_artifacts) list.resize(max_recent_artifacts);
  });
  if (!saved) spdlog::debug("[recall] could not store {}: {}", file.string(), saved.error().text());
}

void record_recent_artifact(const fs::path& artifact) {
  note_opened_artifact(recent_artifacts_path(), artifact, base::timefmt::Clock::now());
}

}  // namespace orvane::desktop_main::commands
