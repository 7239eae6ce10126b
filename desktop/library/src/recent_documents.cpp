// The recently opened documents as the pages list them.
#include "orvane/desktop_library/recent_documents.hpp"

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop_library::commands {

namespace fs = std::filesystem;

namespace {

AdjacentArtifact listed(const fs::path& canonical, const desktop_main::commands::RecentArtifactEntry& entry,
                        const config::Config& config) {
  const std::string name = canonical.filename().native();
  // A snapshot folder that cannot be listed offers nothing to review.
  const auto snapshot = desktop_main::commands::latest_snapshot(canonical);
  return {desktop_state::commands::path_text(canonical),
          base::text::valid_utf8(name) ? name : "Artifact",
          desktop_main::commands::text_file_kind_or_text(canonical),
          desktop_main::commands::is_editable_text_file(canonical, config.output_dir),
          entry.opened_at,
          snapshot && snapshot->has_value()};
}

}  // namespace

std::vector<desktop_state::library_records::AdjacentArtifact> recent_documents(const config::Config& config,
                                                                               std::uint64_t limit,
                                                                               std::optional<std::string_view> excluded,
                                                                               const fs::path& file) {
  std::vector<AdjacentArtifact> out;
  for (const desktop_main::commands::RecentArtifactEntry& entry : desktop_main::commands::load_recent_artifacts(file)) {
    if (out.size() >= limit) break;
    if (excluded && entry.path == *excluded) continue;
    const auto canonical = desktop_main::commands::validate_text_file(entry.path);
    if (!canonical) continue;
    out.push_back(listed(*canonical, entry, config));
  }
  return out;
}

std::vector<desktop_state::library_records::AdjacentArtifact> adjacent_artifacts(
    const config::Config& config, std::uint64_t limit, std::optional<std::string_view> excluded) {
  return recent_documents(config, limit, excluded, base::data_dir() / base::data_files::recent_artifacts);
}

json::Json recent_artifacts_answer(const config::Config& config, std::optional<std::uint64_t> limit) {
  json::Json items = json::Json::array();
  for (const AdjacentArtifact& item :
       adjacent_artifacts(config, limit.value_or(desktop_main::commands::default_recent_limit), std::nullopt)) {
    if (!desktop_state::library_records::adjacent_artifact_text(item)) return json::Json::array();
    items.push_back(desktop_state::library_records::adjacent_artifact_value(item));
  }
  return items;
}

}  // namespace orvane::desktop_library::commands
