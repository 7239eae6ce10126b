// The recently opened documents as the pages list them.
#include "orvane/desktop_library/recent_documents.hpp"

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop::commands {

namespace {

AdjacentArtifact listed(const fs::path& canonical, const RecentArtifactEntry& entry, const config::Config& config) {
  const std::string name = canonical.filename().native();
  // A snapshot folder that cannot be listed offers nothing to review.
  const auto snapshot = latest_snapshot(canonical);
  return {path_text(canonical),
          base::text::valid_utf8(name) ? name : "Artifact",
          text_file_kind_or_text(canonical),
          is_editable_text_file(canonical, config.output_dir),
          entry.opened_at,
          snapshot && snapshot->has_value()};
}

}  // namespace

std::vector<AdjacentArtifact> recent_documents(const config::Config& config, std::uint64_t limit,
                                               std::optional<std::string_view> excluded, const fs::path& file) {
  std::vector<AdjacentArtifact> out;
  for (const RecentArtifactEntry& entry : load_recent_artifacts(file)) {
    if (out.size() >= limit) break;
    if (excluded && entry.path == *excluded) continue;
    const auto canonical = validate_text_file(entry.path);
    if (!canonical) continue;
    out.push_back(listed(*canonical, entry, config));
  }
  return out;
}

std::vector<AdjacentArtifact> adjacent_artifacts(const config::Config& config, std::uint64_t limit,
                                                 std::optional<std::string_view> excluded) {
  return recent_documents(config, limit, excluded, base::data_dir() / base::data_files::recent_artifacts);
}

json::Json recent_artifacts_answer(const config::Config& config, std::optional<std::uint64_t> limit) {
  json::Json items = json::Json::array();
  for (const AdjacentArtifact& item : adjacent_artifacts(config, limit.value_or(default_recent_limit), std::nullopt)) {
    if (!library_records::adjacent_artifact_text(item)) return json::Json::array();
    items.push_back(library_records::adjacent_artifact_value(item));
  }
  return items;
}

}  // namespace orvane::desktop::commands
