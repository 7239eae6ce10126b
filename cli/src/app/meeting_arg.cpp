#include "app/meeting_arg.hpp"

#include <algorithm>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/policy.hpp"
#include "orvane/config/config.hpp"
#include "orvane/search/modes.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

// Component by component, so "/m/notes-2" is not inside "/m/notes".
bool inside(const fs::path& path, const fs::path& folder) {
  auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end();
}

CliResult<fs::path> canonical_inside(const fs::path& path, const fs::path& meetings, const Config& config) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  if (!inside(canonical, meetings))
    return std::unexpected(CliError(fmt::format("path {} is outside the meetings directory ({})", canonical.string(),
                                                config.output_dir.string())));
  return canonical;
}

}  // namespace

CliResult<fs::path> resolve_meeting_arg(std::string_view arg, const Config& config,
                                        std::optional<std::string_view> content_type, std::string_view noun) {
  std::error_code ec;
  fs::path meetings = fs::canonical(config.output_dir, ec);
  if (ec) meetings = config.output_dir;
  const fs::path named(arg);
  if (fs::exists(named, ec)) return canonical_inside(named, meetings, config);

  search::SearchFilters filters;
  if (content_type) filters.content_type = std::string(*content_type);
  filters.include_restricted = restricted_policy_allows();
  auto hits = search::search_with_mode(arg, config, filters, search::SearchMode::Auto);
  if (!hits) return std::unexpected(CliError(hits.error().text()));
  if (hits->empty()) return std::unexpected(CliError(fmt::format("no {} found matching: {}", noun, arg)));
  return canonical_inside(hits->front().path, meetings, config);
}

}  // namespace orvane::cli
