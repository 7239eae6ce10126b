#include "orvane/search/authorized_read.hpp"

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/config/config.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/search/resolve_slug.hpp"

namespace orvane::search {

namespace fs = std::filesystem;

namespace {

SearchError refused(std::string message) { return SearchError(IoError(IoErrorKind::Other, std::move(message))); }

}  // namespace

std::optional<note::markdown::LeftOut> unreadable_in_folder(const fs::path& note, const fs::path& root) {
  // Only an entry of the live library: one refused for its place is refused for that,
  // not for what it is. A link is the entry, not what it points to.
  const auto entry = note::markdown::active_entry(note, root);
  if (!entry) return std::nullopt;
  return note::markdown::read_left_out(*entry);
}

std::optional<note::markdown::LeftOut> unreadable_note(const fs::path& note, const config::Config& config) {
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec) return std::nullopt;
  return unreadable_in_folder(note, root);
}

std::optional<std::string> broken_frontmatter(std::string_view text) {
  const auto split = note::markdown::split_frontmatter(text);
  if (split.frontmatter.empty()) return std::nullopt;
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (fm) return std::nullopt;
  return fm.error().text();
}

std::expected<note::markdown::Frontmatter, SearchError> check_policy_metadata(std::string_view text, bool allow_restricted) {
  const auto split = note::markdown::split_frontmatter(text);
  if (split.frontmatter.empty()) return std::unexpected(refused("meeting policy metadata is missing"));
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm) return std::unexpected(refused(fmt::format("meeting policy metadata is invalid: {}", fm.error().text())));
  if (fm->sensitivity == note::markdown::Sensitivity::Restricted && !allow_restricted)
    return std::unexpected(refused("meeting is restricted; an explicit audited override is required"));
  return std::move(*fm);
}

std::expected<AuthorizedMeetingSnapshot, SearchError> read_authorized_meeting(const fs::path& note,
                                                                              const config::Config& config,
                                                                              bool allow_restricted) {
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec) return std::unexpected(refused("meeting corpus could not be verified safely"));
  auto stable = note::markdown::read_stable_active_markdown(note, root);
  // Named with what keeps it from being read (what it is, where it is) and the way out.
  if (!stable) return std::unexpected(refused(note::markdown::unread_reason(note, root)));
  auto fm = check_policy_metadata(stable->text, allow_restricted);
  if (!fm) {
    // Front matter the user broke is named with its fault and its file, to be repaired.
    if (auto why = broken_frontmatter(stable->text))
      return std::unexpected(SearchError(SearchError::FrontmatterParseError{stable->path, std::move(*why)}));
    // So is a note whose front matter is missing or never closed.
    if (auto left = note::markdown::left_out_fault(stable->path, stable->text))
      return std::unexpected(refused(note::markdown::left_out_refusal(*left)));
    return std::unexpected(std::move(fm.error()));
  }
  return AuthorizedMeetingSnapshot{std::move(*fm), std::move(stable->path), std::move(stable->text)};
}

std::expected<void, SearchError> AuthorizedMeetingSnapshot::reauthorize_exact(const config::Config& config,
                                                                              bool allow_restricted) const {
  auto again = read_authorized_meeting(path, config, allow_restricted);
  if (!again) return std::unexpected(std::move(again.error()));
  const bool same_path = again->path == path || again->path.native() == path.native();
  if (!same_path || again->content != content) return std::unexpected(refused("meeting changed after authorization"));
  return {};
}

}  // namespace orvane::search
