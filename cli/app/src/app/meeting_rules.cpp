#include "app/meeting_rules.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/policy.hpp"
#include "orvane/config/config.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/calendar_notes/meeting_link.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/events/log.hpp"
#include "orvane/search/resolve_slug.hpp"

namespace orvane::cli_app {

CliResult<> authorize_restricted_override(bool requested, std::string_view surface) {
  if (!requested) return {};
  if (!restricted_policy_allows())
    return std::unexpected(
        CliError(fmt::format("restricted meeting access is unavailable in this assistant session ({})", surface)));
  if (auto appended = events::append_event_strict(events::SensitivityOverride{std::string(surface), std::nullopt});
      !appended)
    err(fmt::format("WARN: could not record sensitivity.override event: {}\n", appended.error().text()));
  return {};
}

namespace {

namespace fs = std::filesystem;

// A file name that two notes share (named before names were unique across the
// library) can only be told apart by a path.
CliError ambiguous_slug(std::string_view slug, const std::vector<fs::path>& candidates, bool file_name = false) {
  std::string message = fmt::format("{} names {} meetings; give the {} of one:", cli_tree::escape_controls(slug),
                                    candidates.size(), file_name ? "path" : "full file name or path");
  for (const fs::path& candidate : candidates) message += "\n  " + cli_tree::escape_controls(candidate.native());
  return CliError(std::move(message));
}

CliResult<fs::path> inside_meetings(const fs::path& candidate, const fs::path& root, const config::Config& config) {
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  if (!search::path_inside(root, canonical))
    return std::unexpected(CliError(
        fmt::format("path {} is outside the meetings directory ({})", canonical.native(), config.output_dir.native())));
  return canonical;
}

// "2026-03-17-standup.md": the name of a note file without a folder, which the
// ambiguity message asks for.
bool bare_file_name(std::string_view arg) {
  return arg.size() > 3 && arg.ends_with(".md") && arg.find('/') == std::string_view::npos &&
         arg.find('\0') == std::string_view::npos;
}

// The one active note with this file name (case ignored, as slugs are), wherever in
// the library it lies; several (names given before they were unique) are refused with
// each listed.
CliResult<std::optional<fs::path>> file_name_match(std::string_view name, const config::Config& config) {
  const std::string_view stem = name.substr(0, name.size() - 3);
  auto candidates = search::slug_candidates(stem, config);
  if (!candidates || candidates->exact.empty()) return std::nullopt;
  if (candidates->exact.size() > 1) return std::unexpected(ambiguous_slug(name, candidates->exact, true));
  return candidates->exact.front();
}

}  // namespace

CliResult<std::optional<fs::path>> meeting_named_by_id(std::string_view arg, const config::Config& config) {
  namespace link = calendar_notes::meeting_link;
  constexpr std::string_view prefix = "pellum://meeting/";
  const std::string_view text = base::text::trim(arg);
  if (!text.starts_with(prefix) && !link::is_valid_id(text)) return std::nullopt;
  const std::string shown = cli_tree::escape_controls(text);
  auto routed = link::route(config, text.starts_with(prefix) ? std::string(text) : std::string(prefix) + std::string(text));
  if (routed) return std::move(*routed);
  if (routed.error().error == link::MeetingLinkError::Ambiguous) return std::unexpected(ambiguous_slug(text, routed.error().holders, true));
  return std::unexpected(CliError(fmt::format("{}: {}", shown, link::meeting_link_error_text(routed.error().error))));
}

std::optional<fs::path> in_meetings_folder(std::string_view arg, const config::Config& config) {
  if (arg.find('/') == std::string_view::npos || arg.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path relative(arg);
  // "../" climbs out of the folder: that path is the working folder's.
  if (relative.is_absolute() || std::ranges::any_of(relative, [](const fs::path& part) { return part == ".."; }))
    return std::nullopt;
  fs::path candidate = config.output_dir / relative;
  struct stat st {};
  if (::lstat(candidate.c_str(), &st) != 0) return std::nullopt;
  return candidate;
}

CliResult<fs::path> resolve_meeting_arg(std::string_view arg, const config::Config& config, std::string_view noun) {
  std::error_code ec;
  fs::path root = fs::canonical(config.output_dir, ec);
  if (ec) root = config.output_dir;
  // A file name is looked up in the library first: the working folder is anywhere.
  if (bare_file_name(arg)) {
    auto named = file_name_match(arg, config);
    if (!named) return std::unexpected(std::move(named.error()));
    if (*named) return inside_meetings(**named, root, config);
  }
  if (auto relative = in_meetings_folder(arg, config)) return inside_meetings(*relative, root, config);
  if (arg.find('\0') == std::string_view::npos && fs::exists(fs::path(arg), ec))
    return inside_meetings(fs::path(arg), root, config);
  CliResult<std::optional<fs::path>> match = std::optional<fs::path>();
  if (!bare_file_name(arg)) match = unique_slug_match(arg, config);
  if (!match) return std::unexpected(std::move(match.error()));
  if (!*match)
    return std::unexpected(CliError(fmt::format("no {} found matching: {}", noun, cli_tree::escape_controls(arg))));
  return inside_meetings(**match, root, config);
}

CliResult<std::optional<fs::path>> slug_or_path(const std::string& slug, const config::Config& config) {
  if (auto named = meeting_named_by_id(slug, config); !named || *named) return named;
  auto match = unique_slug_match(slug, config);
  if (!match || *match) return match;
  if (auto found = search::resolve_slug(slug, config)) return found;
  if (auto relative = in_meetings_folder(slug, config)) return relative;
  std::error_code ec;
  if (slug.find('\0') == std::string::npos && fs::exists(fs::path(slug), ec)) return fs::path(slug);
  return std::nullopt;
}

CliError meeting_changed_error() {
  if (!restricted_policy_allows())
    return CliError("meeting changed or became unavailable under the active assistant policy");
  return CliError("meeting changed or was removed while the command ran");
}

CliResult<> reauthorize_meeting_snapshot(const search::AuthorizedMeetingSnapshot& snapshot, const config::Config& config) {
  if (snapshot.reauthorize_exact(config, restricted_policy_allows())) return {};
  return std::unexpected(meeting_changed_error());
}

CliResult<std::optional<fs::path>> unique_slug_match(std::string_view slug, const config::Config& config) {
  if (bare_file_name(slug)) return file_name_match(slug, config);
  auto candidates = search::slug_candidates(slug, config);
  if (!candidates) return std::nullopt;
  for (const auto* matches : {&candidates->exact, &candidates->containing}) {
    if (matches->size() == 1) return matches->front();
    if (matches->size() > 1) return std::unexpected(ambiguous_slug(slug, *matches));
  }
  return std::nullopt;
}

}  // namespace orvane::cli_app
