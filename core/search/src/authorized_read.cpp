#include "orvane/search/authorized_read.hpp"

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/left_out.hpp"

namespace orvane::search {

namespace fs = std::filesystem;

namespace {

SearchError refused(std::string message) { return SearchError(IoError(IoErrorKind::Other, std::move(message))); }

// A note is read whole for its message only when the caller has not its text at hand.
constexpr std::uint64_t note_read_ceiling = 16u << 20;

}  // namespace

std::optional<std::string> broken_frontmatter(std::string_view text) {
  const auto split = note::markdown::split_frontmatter(text);
  if (split.frontmatter.empty()) return std::nullopt;
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (fm) return std::nullopt;
  return fm.error().text();
}

std::optional<std::string> frontmatter_fault(std::string_view text) {
  if (note::markdown::split_frontmatter(text).frontmatter.empty()) return "no front matter";
  return broken_frontmatter(text);
}

void warn_broken_frontmatter(const fs::path& path, std::string_view why) { note::markdown::warn_left_out(path, why); }

bool warn_if_frontmatter_broken(const fs::path& path) {
  auto text = base::util::read_file(path, note_read_ceiling);
  if (!text) return false;
  const auto why = broken_frontmatter(*text);
  if (why) warn_broken_frontmatter(path, *why);
  return why.has_value();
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
  if (!stable) return std::unexpected(refused("meeting could not be read as a stable policy snapshot"));
  auto fm = check_policy_metadata(stable->text, allow_restricted);
  if (!fm) {
    // Front matter the user broke is named with its fault and its file, to be repaired.
    if (auto why = broken_frontmatter(stable->text))
      return std::unexpected(SearchError(SearchError::FrontmatterParseError{stable->path, std::move(*why)}));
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
